# The Site check names each website's own fault where its certificate is at
# fault, with the hosts file's line that leads the name to this computer as a
# second finding: a certificate for another name from a maker this computer
# trusts, one that vouches for itself, and one of a maker it does not trust.
# A good certificate of a maker added to this computer's own store without a
# key usage ("Office Sites CA", as companies' roots often are) is fine on
# this computer, and the maker is listed among those added. The proxy that
# /etc/environment sets is named, its password never shown. The app runs in a
# mount namespace of its own whose /etc/hosts names the four sites, whose
# /etc/environment sets the proxy and whose /usr/local/share/ca-certificates
# holds the office's root; the trial and office makers are trusted besides
# the system's (SSL_CERT_FILE).
# Sourced by desktop_e2e.sh, with its helpers (fail, serve_wants) and folders.
ts_dir="$work/sitesites"
mkdir -p "$ts_dir/added"
python3 - "$ts_dir" > "$ts_dir/make.log" 2>&1 <<'PY' || fail "the sites' certificates could not be made: $(tail -3 "$ts_dir/make.log")"
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
folder = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
def name(org, cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, org), x509.NameAttribute(NameOID.COMMON_NAME, cn)])
def maker(org, cn, key_usage):
    key = ec.generate_private_key(ec.SECP256R1())
    builder = (x509.CertificateBuilder().subject_name(name(org, cn)).issuer_name(name(org, cn))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - 400 * day).not_valid_after(now + 400 * day)
               .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True))
    if key_usage:
        builder = builder.add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
            content_commitment=False, key_encipherment=False, data_encipherment=False, key_agreement=False,
            encipher_only=False, decipher_only=False), critical=True)
    return key, builder.sign(key, hashes.SHA256())
def write(stem, cert, key):
    open(f"{folder}/{stem}.pem", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    if key is not None:
        open(f"{folder}/{stem}.key", "wb").write(key.private_bytes(serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
def site(stem, dns, issuer):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = name("Sites", dns)
    issuer_key, issuer_cert = issuer if issuer else (key, None)
    cert = (x509.CertificateBuilder().subject_name(subject)
            .issuer_name(issuer_cert.subject if issuer_cert else subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - day).not_valid_after(now + 60 * day)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(dns)]), critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(issuer_key, hashes.SHA256()))
    write(stem, cert, key)
trial = maker("Trial Sites", "Trial Sites CA", True)
office = maker("Office Sites", "Office Sites CA", False)
stranger = maker("Stranger Sites", "Stranger Sites CA", True)
write("trial-ca", trial[1], None)
write("added/office-ca", office[1], None)
site("wronghost", "other.test", trial)
site("selfsigned", "selfsigned.test", None)
site("untrusted", "untrusted.test", stranger)
site("office", "office.test", office)
PY
mv "$ts_dir/added/office-ca.pem" "$ts_dir/added/office-ca.crt"
cat /etc/ssl/certs/ca-certificates.crt "$ts_dir/trial-ca.pem" "$ts_dir/added/office-ca.crt" > "$ts_dir/trusted.pem"
{ cat /etc/hosts; echo "127.0.0.1 wronghost.test selfsigned.test untrusted.test office.test"; } > "$ts_dir/hosts"
{ [ -f /etc/environment ] && cat /etc/environment
  echo "https_proxy=http://ann:s3cret-pw@proxy.corp.test:3128"
  echo "no_proxy=127.0.0.1,localhost"; } > "$ts_dir/environment"
# shellcheck source=tests/e2e/sitecheck_web.sh
source "$here/sitecheck_web.sh"
ts_sites="["
ts_pids=()
for stem in wronghost selfsigned untrusted office; do
  mkdir -p "$ts_dir/$stem.d"
  sitecheck_site_start "$ts_dir/$stem.d" "$ts_dir/$stem.pem" "$ts_dir/$stem.key"
  ts_pids+=("$sc_site_pid")
  eval "ts_port_$stem=$sc_site_port"
  ts_sites+="[\"https://$stem.test:$sc_site_port/\", \"$stem.test:$sc_site_port\", \"page-site-check-$stem\"],"
done
ts_sites="${ts_sites%,}]"
sitecheck_web_start "$ts_dir"
ts_web=$sc_web
ts_pids+=("$sc_web_pid")
sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@SITES@|$ts_sites|g" \
  "$here/page_kit.js" "$here/drive_sitecheck_sites.js" > "$work/drive_sitesites.js"
CORVANTIS_API_BASE_URL="$ts_web" CORVANTIS_CONNECT_TEST_URL="$ts_web/connecttest.txt" SSL_CERT_FILE="$ts_dir/trusted.pem" \
  CORVANTIS_PAGE_CHECK="$work/drive_sitesites.js" CORVANTIS_PAGE_CHECK_OUT="$work/sitesites.jsonl" \
  unshare --mount --propagation private -- sh -c \
  'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/environment && mount --bind "$3" /usr/local/share/ca-certificates && shift 3 && exec "$@"' \
  sh "$ts_dir/hosts" "$ts_dir/environment" "$ts_dir/added" "$program" > "$work/sitesites.log" 2>&1 &
app_pid=$!
serve_wants "$work/sitesites.jsonl" 300 || fail "the Site check page drive did not finish: $(tail -5 "$work/sitesites.log")"
kill "${ts_pids[@]}" 2>/dev/null || true
grep -q '"step":"error"' "$work/sitesites.jsonl" &&
  fail "the Site check page drive failed: $(grep '"step":"error"' "$work/sitesites.jsonl")"
python3 - "$work/sitesites.jsonl" <<'PY' || fail "the Site check named the wrong cause of a site's warning"
import json, sys
results = {l["site"].split(":")[0]: l for l in map(json.loads, filter(str.strip, open(sys.argv[1]))) if l.get("step") == "result"}
assert len(results) == 4, results.keys()
def site(host):
    r = results[host]
    facts = {}
    for label, value in r["facts"]:
        facts.setdefault(label, []).append(value)
    return r, r["site"], facts
line = lambda host: f"This computer's hosts file, /etc/hosts, leads {host} to 127.0.0.1, and the certificate is the one given there."
for host, (r, shown, facts) in ((h, site(h)) for h in results):
    said = " ".join([r["title"], r["why"]] + r["steps"])
    # The certificate's own fault, never the hosts line, is the cause; the line is told beside it.
    assert r["cause"] != "hosts_file" and "where a program answers" not in said, (host, r)
    assert line(host) in r["why"], (host, r)
    assert "sudoedit /etc/hosts" in r["steps"][-1], (host, r)
    for windows in ("Notepad", "C:\\", "System32", "Windows"):
        assert windows not in said, (host, windows, said)
    # The proxy /etc/environment sets, without its password.
    assert facts.get("Web traffic goes through") == ["http://\u2026@proxy.corp.test:3128"], (host, facts)
    assert "s3cret" not in json.dumps(r), (host, r)
    assert facts["This computer's clock"] == ["right"], (host, facts)
    # The office's root, which has no key usage, is a maker added to this computer.
    assert facts.get("Makers added to this computer") == ["Office Sites CA"], (host, facts)
r, shown, facts = site("wronghost.test")
assert r["cause"] == "website" and r["title"] == "The website has no certificate for " + shown, r
assert "The one it gives is for other.test." in r["why"], r
assert facts["Certificate here"][0].startswith("made by Trial Sites (Trial Sites CA)"), facts
assert facts["Certificate here"][0].endswith("; not for this name"), facts
r, shown, facts = site("selfsigned.test")
assert r["cause"] == "not_known" and r["title"] == f"This computer does not trust {shown}'s certificate", r
assert "It vouches for itself, as \u201cSites\u201d." in r["why"], r
assert facts["Certificate here"][0].endswith("; not trusted"), facts
r, shown, facts = site("untrusted.test")
assert r["cause"] == "not_known" and "It was made by \u201cStranger Sites\u201d." in r["why"], r
r, shown, facts = site("office.test")
assert r["cause"] == "fine" and r["title"] == shown + " is fine on this computer", r
assert "made by \u201cOffice Sites\u201d, whom this computer was told to trust." in r["why"], r
assert facts["Certificate here"][0].startswith("made by Office Sites (Office Sites CA)"), facts
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Site check names each site's certificate fault beside its hosts line, an added maker without a key usage and the environment file's proxy: passed"
