# The Watching page on this computer's own settings, as root: a proxy line of
# /etc/environment (with a password in it) that sends web traffic to an
# unsigned program listening on this computer, a root certificate added under
# /usr/local/share/ca-certificates (not safe while that program reads the
# traffic), a browser policy file whose proxy points at a port where nothing
# answers, and a remote-desktop server (x11vnc's name) listening on 5901. The
# app runs in mount and network namespaces of the run's own: /etc and
# /usr/local/share/ca-certificates are overlays whose changes go to a private
# tmpfs, and the proxy's program and the server listen on the namespace's own
# loopback and addresses; the namespaces end with the app, so the real
# folders and ports are never touched, however the run ends. Each setting is
# found, removed from the page (the line taken out of the file, the
# certificate file deleted and the system's store rebuilt, the policy file,
# which holds nothing but the proxy, taken away) and put back with Undo, and
# the files are looked at after each step; the remote desktop is on the page.
# Sourced by desktop_e2e.sh.
# shellcheck source=/dev/null
. "$here/host_env.sh"
hw_cas=/usr/local/share/ca-certificates
if ! host_is_root; then
  echo "desktop e2e: the Watching page on this computer's proxy, root certificate and browser policy: left out: needs root"
elif ! command -v update-ca-certificates > /dev/null || ! command -v openssl > /dev/null || [ ! -d "$hw_cas" ]; then
  echo "desktop e2e: the Watching page on this computer's proxy, root certificate and browser policy: left out: this computer has no ca-certificates store"
else
  hw="$work/host-watching"
  rm -rf "$hw"
  mkdir -p "$hw/bin" "$hw/layers" "$hw/snaps"
  # What the real folders hold before: the same after the run.
  hw_real_state() {
    {
      sha256sum /etc/environment 2>/dev/null || echo "no /etc/environment"
      ls -la --time-style=+%s "$hw_cas"
      ls -la --time-style=+%s /etc/ssl/certs | sha256sum
      ls -laR /etc/opt 2>/dev/null || echo "no /etc/opt"
    }
  }
  hw_real_state > "$hw/real-before"

  # The proxy's program: a copy of the interpreter, which no package owns, so
  # nothing shows who made it; and a remote-desktop server, the same
  # interpreter under x11vnc's name, listening on 5901 as x11vnc's second
  # display does. Both run inside the app's network namespace (the run's own,
  # so no port of this computer is taken), started there by inside.sh.
  interpreter=$(readlink -f "$(python3 -c 'import sys; print(sys.executable)')")
  cp "$interpreter" "$hw/bin/watch-proxy"
  cp "$interpreter" "$hw/bin/x11vnc"
  cat > "$hw/listen.py" <<'PY'
import os, socket, sys
address, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((address, port))
s.listen(8)
with open(out + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(out + ".tmp", out)
while True:
    conn, _ = s.accept()
    conn.close()
PY
  cleanups+=("kill \$(cat '$hw/proxy.pid' '$hw/vnc.pid' 2>/dev/null) 2>/dev/null")
  hw_dead_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

  hw_root_name="Corvantis Watching Test Root $RANDOM"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$hw_root_name" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$hw/root.key" -out "$hw/root.crt" 2> "$hw/openssl.log" || fail "openssl made no certificate: $(cat "$hw/openssl.log")"
  printf '{"ProxyMode": "fixed_servers", "ProxyServer": "127.0.0.1:%s"}\n' "$hw_dead_port" > "$hw/policy.json"

  # Inside the namespace: the overlays, the three settings put in place as an
  # administrator would (the root taken into the system's store), then the app.
  cat > "$hw/inside.sh" <<'SH'
set -eu
hw=$1
shift
# The namespace's own loopback, with the proxy's program and the
# remote-desktop server on it.
ip link set lo up
"$hw/bin/watch-proxy" "$hw/listen.py" 127.0.0.1 0 "$hw/proxy.port" > "$hw/proxy.log" 2>&1 &
echo $! > "$hw/proxy.pid"
"$hw/bin/x11vnc" "$hw/listen.py" 0.0.0.0 5901 "$hw/vnc.port" > "$hw/vnc.log" 2>&1 &
echo $! > "$hw/vnc.pid"
for _ in $(seq 50); do [ -s "$hw/proxy.port" ] && [ -s "$hw/vnc.port" ] && break; sleep 0.1; done
[ -s "$hw/proxy.port" ] && [ -s "$hw/vnc.port" ] || { echo "the listening stand-ins did not start"; exit 1; }
mount -t tmpfs corvantis-watching "$hw/layers"
# Mounts below /etc (a container's hosts file ...) are kept over the overlay.
mapfile -t subs < <(awk '$5 ~ "^/etc/" { print $5 }' /proc/self/mountinfo)
i=0
for m in "${subs[@]}"; do
  if [ -d "$m" ]; then mkdir -p "$hw/layers/keep-$i"; else : > "$hw/layers/keep-$i"; fi
  mount --bind "$m" "$hw/layers/keep-$i"
  i=$((i + 1))
done
for target in /etc /usr/local/share/ca-certificates; do
  layer="$hw/layers/$(printf '%s' "$target" | tr / _)"
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay corvantis-watching -o "lowerdir=$target,upperdir=$layer/upper,workdir=$layer/work" "$target"
done
i=0
for m in "${subs[@]}"; do
  mount --bind "$hw/layers/keep-$i" "$m"
  i=$((i + 1))
done
printf 'https_proxy="http://watch:s3cret@127.0.0.1:%s"\n' "$(cat "$hw/proxy.port")" >> /etc/environment
cp /etc/environment "$hw/environment-before"
cp "$hw/root.crt" /usr/local/share/ca-certificates/corvantis-watching-test.crt
mkdir -p /etc/opt/chrome/policies/managed
cp "$hw/policy.json" /etc/opt/chrome/policies/managed/corvantis-watching.json
update-ca-certificates > "$hw/update-before.log" 2>&1
exec "$@"
SH
  # What the app's namespace holds at a step of the page, read through the
  # app's own root.
  part_snapshot() {
    local inside="/proc/$app_pid/root" out="$hw/snaps/$1"
    mkdir -p "$out"
    cp "$inside/etc/environment" "$out/environment" 2>/dev/null || : > "$out/environment.gone"
    [ -e "$inside$hw_cas/corvantis-watching-test.crt" ] && cp "$inside$hw_cas/corvantis-watching-test.crt" "$out/root.crt"
    [ -e "$inside/etc/opt/chrome/policies/managed/corvantis-watching.json" ] &&
      cp "$inside/etc/opt/chrome/policies/managed/corvantis-watching.json" "$out/policy.json"
    # The roots the system's bundle holds, by the digest of each, and the
    # test root's.
    python3 - "$inside/etc/ssl/certs/ca-certificates.crt" "$hw/root.crt" "$out" <<'PY'
import hashlib, os, re, ssl, sys
bundle, root, out = sys.argv[1:]
def digests(path):
    text = open(path).read() if os.path.exists(path) else ""
    pems = re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S)
    return [hashlib.sha256(ssl.PEM_cert_to_DER_cert(p)).hexdigest() for p in pems]
with open(os.path.join(out, "bundle"), "w") as f:
    f.write("\n".join(digests(bundle)) + "\n")
with open(os.path.join(out, "wanted"), "w") as f:
    f.write(digests(root)[0] + "\n")
PY
  }
  sed -e "s|@ARTIFACTS@|$artifacts|g" -e "s|@DEAD_PORT@|$hw_dead_port|g" \
    -e "s|@ROOT_NAME@|$hw_root_name|g" "$here/page_kit.js" "$here/drive_host_watching.js" > "$work/drive_host_watching.js"
  rm -f "$artifacts/host-watching.png"
  CORVANTIS_PAGE_CHECK="$work/drive_host_watching.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-watching.jsonl" \
    unshare --mount --net --propagation private bash "$hw/inside.sh" "$hw" "$program" > "$work/host-watching.log" 2>&1 &
  app_pid=$!
  serve_wants "$work/host-watching.jsonl" 400 || fail "the host Watching page drive did not finish"
  grep -q '"step":"error"' "$work/host-watching.jsonl" &&
    fail "the host Watching page drive failed: $(grep '"step":"error"' "$work/host-watching.jsonl")"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  for hw_pid_file in "$hw/proxy.pid" "$hw/vnc.pid"; do kill "$(cat "$hw_pid_file" 2>/dev/null)" 2>/dev/null || true; done
  hw_proxy_port=$(cat "$hw/proxy.port")
  hw_real_state > "$hw/real-after"
  cmp -s "$hw/real-before" "$hw/real-after" ||
    fail "the real /etc or $hw_cas changed: $(diff "$hw/real-before" "$hw/real-after" | head -20)"
  python3 - "$work/host-watching.jsonl" "$hw" "$hw_root_name" "$hw_proxy_port" "$hw_dead_port" <<'PY' ||
import json, os, sys
path, hw, root_name, proxy_port, dead_port = sys.argv[1:]
lines = [json.loads(l) for l in open(path) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
snaps = os.path.join(hw, "snaps")
def snap(step, name):
    p = os.path.join(snaps, step, name)
    return open(p).read() if os.path.exists(p) else None
found = steps["found"]
assert "s3cret" not in found["page"], "a proxy password is shown"
proxy, root, policy = found["proxy"], found["root"], found["policy"]
# The program at the proxy's port reads the traffic and shows no maker.
assert proxy["title"] == "Web traffic goes through watch-proxy on this computer", proxy
assert proxy["verdict"] == "Not so safe" and "Remove" in proxy["actions"] and not proxy["leftover"], proxy
assert f"@127.0.0.1:{proxy_port}" in proxy["detail"] and "/etc/environment" in proxy["detail"], proxy
# While it does, the root beside the system's own is not safe either.
assert root["title"] == f"A certificate authority outside the system's own list: {root_name}", root
assert root["verdict"] == "Not so safe" and "Remove" in root["actions"], root
assert "/usr/local/share/ca-certificates/corvantis-watching-test.crt" in root["detail"], root
assert policy["title"] == "Web traffic is sent to a proxy that is not there", policy
assert policy["leftover"] and "Remove" in policy["actions"], policy
assert f"Google Chrome's policy: 127.0.0.1:{dead_port}" in policy["detail"], policy
removed = steps["removed"]
for name, r in removed["removed"].items():
    assert not r["warn"] and r["outcome"].startswith("Removed"), (name, r)
    assert r["id"] not in removed["ids"], (name, removed)
# Removed: the line alone is out of the environment file, the certificate
# file is gone and the system's bundle no longer holds it, the policy file is gone.
before = open(os.path.join(hw, "environment-before")).read()
after = snap("removed", "environment")
assert after is not None and "https_proxy" not in after, after
assert after == "".join(l for l in before.splitlines(keepends=True) if not l.startswith("https_proxy=")), (before, after)
wanted = snap("removed", "wanted").strip()
assert snap("removed", "root.crt") is None
assert wanted not in snap("removed", "bundle").split(), "the removed root is still in the system's bundle"
assert snap("removed", "policy.json") is None
# Put back: each file as it was, the root in the bundle again.
undone = steps["undone"]
for name, text in undone["undone"].items():
    assert text.startswith("Put back: "), (name, text)
assert snap("undone", "environment") == before
assert snap("undone", "root.crt") == open(os.path.join(hw, "root.crt")).read()
assert wanted in snap("undone", "bundle").split(), "the root put back is not in the system's bundle"
assert snap("undone", "policy.json") == open(os.path.join(hw, "policy.json")).read()
assert undone["root"]["verdict"] == "Not so safe" and undone["proxy"]["verdict"] == "Not so safe", undone
# The remote-desktop server listening on 5901 is on the page.
rdp = found["rdp"]
assert rdp["title"] == "Remote desktop is on", rdp
assert rdp["detail"].startswith("x11vnc listening on port 5901"), rdp
assert rdp["verdict"] == "Check" and not rdp["leftover"], rdp
PY
    fail "the host Watching page found, removed or put back something wrong"
  [ -s "$artifacts/host-watching.png" ] || fail "the host Watching page left no screenshot"
  unset -f part_snapshot hw_real_state
  echo "desktop e2e: the Watching page finds this computer's proxy line, added root certificate and browser policy file, removes each and puts it back, and finds its remote-desktop server listening, in namespaces of its own: passed"
fi
