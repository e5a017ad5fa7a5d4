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
# shellcheck source=tests/e2e/sitecheck_web.sh
source "$here/sitecheck_web.sh"
sitecheck_site_start "$tc_dir" "$tc_dir/site.pem" "$tc_dir/site.key"
tc_port=$sc_site_port
tc_tls_pid=$sc_site_pid
sitecheck_web_start "$tc_dir"
tc_web=$sc_web
tc_web_pid=$sc_web_pid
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
assert "Trial Sites" in facts["Certificate here"] and facts["Certificate here"].endswith("; ended"), facts
assert facts["This computer's clock"] == "right", facts
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Site check names an ended certificate of a trusted maker behind a hosts line: passed"
