# The Site check page against a secure site this part starts on a loopback
# port (a self-signed certificate made here), with a connectivity test page
# and a maker's server of its own on loopback: nothing reaches the internet.
# Sourced by desktop_e2e.sh, with its helpers (fail, serve_wants) and folders.
sc_dir="$work/sitecheck"
mkdir -p "$sc_dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/O=Sitecheck E2E/CN=Sitecheck E2E Device" \
  -keyout "$sc_dir/key.pem" -out "$sc_dir/cert.pem" > "$sc_dir/openssl-req.log" 2>&1 ||
  fail "the site check's test certificate could not be made"
# shellcheck source=tests/e2e/sitecheck_web.sh
source "$here/sitecheck_web.sh"
sitecheck_site_start "$sc_dir" "$sc_dir/cert.pem" "$sc_dir/key.pem"
sc_port=$sc_site_port
sc_tls_pid=$sc_site_pid
sitecheck_web_start "$sc_dir"
sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@SITE@|https://127.0.0.1:$sc_port/|g" \
  "$here/page_kit.js" "$here/drive_sitecheck.js" > "$work/drive_sitecheck.js"
CORVANTIS_API_BASE_URL="$sc_web" CORVANTIS_CONNECT_TEST_URL="$sc_web/connecttest.txt" \
  CORVANTIS_PAGE_CHECK="$work/drive_sitecheck.js" CORVANTIS_PAGE_CHECK_OUT="$work/sitecheck.jsonl" \
  "$program" > "$work/sitecheck.log" 2>&1 &
app_pid=$!
serve_wants "$work/sitecheck.jsonl" 180 || fail "the Site check page drive did not finish"
kill "$sc_tls_pid" "$sc_web_pid" 2>/dev/null || true
grep -q '"step":"error"' "$work/sitecheck.jsonl" &&
  fail "the Site check page drive failed: $(grep '"step":"error"' "$work/sitecheck.jsonl")"
python3 - "$work/sitecheck.jsonl" "$sc_port" <<'PY' || fail "the Site check page showed something wrong"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
assert steps["empty"]["problem"] == "Type the website's address first.", steps["empty"]
result = steps["result"]
site = "127.0.0.1:" + sys.argv[2]
# A device on this computer's own network whose certificate vouches for itself.
assert result["cause"] == "own_device", result
assert result["title"] == site + " is a device on your own network", result
facts = dict(result["facts"])
assert "Sitecheck E2E" in facts["Certificate here"] and facts["Certificate here"].endswith("; not trusted"), facts
assert facts["At our server"] == "not asked", facts
assert facts["This computer's clock"] == "right", facts
assert len(result["steps"]) == 2, result
PY
grep -q "GET /up" "$sc_dir/web.log" || fail "the site check did not ask the maker's server for its time"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "desktop e2e: the Site check page on a loopback secure site: passed"
