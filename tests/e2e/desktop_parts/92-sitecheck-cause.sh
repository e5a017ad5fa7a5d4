# The Site check names the right cause: a website at a name this computer's
# hosts file leads to this computer itself, whose certificate comes from a
# maker this computer trusts ("Trial Sites CA") and has ended. The verdict is
# the ended certificate, not a maker it does not trust, nor a hosts line
# "where no website is"; its advice is in this computer's words. The app runs
# in a mount namespace of its own whose /etc/hosts holds the line, with the
# system's makers and the trial maker as its trusted ones (SSL_CERT_FILE).
# Sourced by desktop_e2e.sh, with its helpers (fail, serve_wants) and folders.
tc_dir="$work/sitecause"
mkdir -p "$tc_dir"
python3 - "$tc_dir" > "$tc_dir/make.log" 2>&1 <<'PY' || fail "the trial maker's certificates could not be made: $(tail -3 "$tc_dir/make.log")"
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
folder = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
maker_key = ec.generate_private_key(ec.SECP256R1())
maker = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Trial Sites"),
                   x509.NameAttribute(NameOID.COMMON_NAME, "Trial Sites CA")])
usage = dict(content_commitment=False, key_encipherment=False, data_encipherment=False, key_agreement=False,
             encipher_only=False, decipher_only=False)
root = (x509.CertificateBuilder().subject_name(maker).issuer_name(maker).public_key(maker_key.public_key())
        .serial_number(x509.random_serial_number()).not_valid_before(now - 400 * day).not_valid_after(now + 400 * day)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True, **usage), critical=True)
        .sign(maker_key, hashes.SHA256()))
site_key = ec.generate_private_key(ec.SECP256R1())
site = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "trial.test")]))
        .issuer_name(maker).public_key(site_key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - 120 * day).not_valid_after(now - 30 * day)
        .add_extension(x509.SubjectAlternativeName([x509.DNSName("trial.test")]), critical=False)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .sign(maker_key, hashes.SHA256()))
open(f"{folder}/maker.pem", "wb").write(root.public_bytes(serialization.Encoding.PEM))
open(f"{folder}/site.pem", "wb").write(site.public_bytes(serialization.Encoding.PEM))
open(f"{folder}/site.key", "wb").write(site_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                               serialization.NoEncryption()))
PY
cat /etc/ssl/certs/ca-certificates.crt "$tc_dir/maker.pem" > "$tc_dir/trusted.pem"
{ cat /etc/hosts; echo "127.0.0.1 trial.test"; } > "$tc_dir/hosts"
tc_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
openssl s_server -quiet -accept "127.0.0.1:$tc_port" -cert "$tc_dir/site.pem" -key "$tc_dir/site.key" -www \
  > "$tc_dir/s_server.log" 2>&1 &
tc_tls_pid=$!
# The connectivity test page and the maker's server, as in the first site
# check part: the page answers as the internet does, every other path 404
# with a Date header, so that the clock is compared.
python3 - "$tc_dir/web.port" > "$tc_dir/web.log" 2>&1 <<'PY' &
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        body = b"Microsoft Connect Test" if self.path == "/connecttest.txt" else b"{}"
        self.send_response(200 if self.path == "/connecttest.txt" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
tc_web_pid=$!
for _ in $(seq 1 50); do [ -s "$tc_dir/web.port" ] && break; sleep 0.1; done
[ -s "$tc_dir/web.port" ] || fail "the site check's web stand-in did not start"
tc_web="http://127.0.0.1:$(cat "$tc_dir/web.port")"
for _ in $(seq 1 50); do
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$tc_port" 2>/dev/null && break
  sleep 0.1
done
sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@SITE@|https://trial.test:$tc_port/|g" \
  -e 's|shot("page-site-check")|shot("page-site-check-ended")|' \
  "$here/page_kit.js" "$here/drive_sitecheck.js" > "$work/drive_sitecause.js"
CORVANTIS_API_BASE_URL="$tc_web" CORVANTIS_CONNECT_TEST_URL="$tc_web/connecttest.txt" SSL_CERT_FILE="$tc_dir/trusted.pem" \
  CORVANTIS_PAGE_CHECK="$work/drive_sitecause.js" CORVANTIS_PAGE_CHECK_OUT="$work/sitecause.jsonl" \
  unshare --mount --propagation private -- sh -c 'mount --bind "$1" /etc/hosts && shift && exec "$@"' sh \
  "$tc_dir/hosts" "$program" > "$work/sitecause.log" 2>&1 &
app_pid=$!
serve_wants "$work/sitecause.jsonl" 180 || fail "the Site check page drive did not finish: $(tail -5 "$work/sitecause.log")"
kill "$tc_tls_pid" "$tc_web_pid" 2>/dev/null || true
grep -q '"step":"error"' "$work/sitecause.jsonl" &&
  fail "the Site check page drive failed: $(grep '"step":"error"' "$work/sitecause.jsonl")"
python3 - "$work/sitecause.jsonl" "$tc_port" <<'PY' || fail "the Site check named the wrong cause"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
result = {l["step"]: l for l in lines if "step" in l}["result"]
site = "trial.test:" + sys.argv[2]
assert result["cause"] == "website", result
assert result["title"] == site + "'s certificate has ended", result
assert "This computer's hosts file, /etc/hosts, leads trial.test to 127.0.0.1" in result["why"], result
for wrong in ("does not trust", "where no website is"):
    assert wrong not in result["why"], (wrong, result)
said = " ".join([result["title"], result["why"]] + result["steps"])
for windows in ("Notepad", "C:\\", "System32", "Windows"):
    assert windows not in said, (windows, said)
assert "sudoedit /etc/hosts" in result["steps"][-1], result
facts = dict(result["facts"])
assert "Trial Sites" in facts["Certificate here"], facts
assert facts["This computer's clock"] == "right", facts
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Site check names an ended certificate of a trusted maker behind a hosts line: passed"
