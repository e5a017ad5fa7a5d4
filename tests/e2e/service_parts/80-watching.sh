# The watching checks on seeded stores, with the app and the service sharing
# one platform root: a remote-access tool's service and task whose programs are
# gone, a proxy with credentials in the person's settings where an unsigned
# program listens, an added root certificate in the person's store, and a
# browser policy that installs an extension from an address of its own.
# The report lists each with its texts and no credential; the person's own
# settings are removed by the app, the computer's by the service (each
# request approved by an administrator of the person's session); the stores
# show them gone; two removals at once keep both journal entries; a removal
# that fails leaves the store and the journal as they were; and undo puts every
# one back byte for byte. Then the computer's own files (a browser policy
# file and an autostart entry for everyone, in overlays of the run's own), which
# the person may not change, go through the service for the person.
# Sourced by service_e2e.sh (helpers: fail, passed, within, ask, start_app,
# stop_app; variables: program, work, home, uid, service_env, person_env,
# as_person, app_log, app_pid).

wr_root="$work/data/platform"
wr_machine_hive="$wr_root/registry/local_machine.json"
wr_person_hive="$home/.config/corvantis/platform/registry/users/$uid.json"
wr_task="$wr_root/tasks/RemoteTool/Update"
wr_certs="$wr_root/certs/current_user/$(basename "$home")"
wr_inbox="$work/watch-approvals"
wr_layers="$work/watch-layers"
wr_listener_pid=""
wr_approver_pid=""
# The overlays over the computer's folders, when they are mounted.
wr_unmount() {
  mountpoint -q /etc/xdg/autostart && umount -l /etc/xdg/autostart
  mountpoint -q /etc/opt && umount -l /etc/opt
  mountpoint -q "$wr_layers" && umount -l "$wr_layers"
  return 0
}
wr_cleanup() {
  [ -n "$wr_listener_pid" ] && kill "$wr_listener_pid" 2>/dev/null || true
  [ -n "$wr_approver_pid" ] && kill "$wr_approver_pid" 2>/dev/null || true
  chmod u+w "$wr_certs" 2>/dev/null || true
  wr_unmount
}
wr_fail() { wr_cleanup; fail "watching: $*"; }

stop_app
mkdir -p "$wr_inbox" "$wr_certs" "$wr_root/certs/local_machine" "$(dirname "$wr_person_hive")"
chown -R "$uid:$uid" "$home/.config" "$wr_root/certs/current_user"
chmod 755 "$wr_root" "$wr_root/registry" "$wr_root/certs" 2>/dev/null || true

# A program of the person's that listens on a loopback port (it never sends
# anything, and ends by itself).
"${as_person[@]}" /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
time.sleep(600)' > "$work/watch-listener.port" 2>/dev/null &
wr_listener_pid=$!
within 50 test -s "$work/watch-listener.port" || wr_fail "the listening program did not start"
wr_port=$(head -1 "$work/watch-listener.port")

# The seeds, written in the stores' own file forms.
python3 - "$wr_machine_hive" "$wr_person_hive" "$wr_port" <<'PY' || wr_fail "the stores could not be seeded"
import json, os, sys
machine_file, person_file, port = sys.argv[1], sys.argv[2], sys.argv[3]
def sz(text): return (text + "\0").encode("utf-16-le").hex()
def dword(n): return n.to_bytes(4, "little").hex()
def load(path):
    if os.path.exists(path):
        with open(path) as f: return json.load(f)
    return {"format": 1, "root": {"name": "", "values": [], "keys": []}}
def key(node, path):
    for part in path.split("\\"):
        found = next((k for k in node["keys"] if k["name"].lower() == part.lower()), None)
        if found is None:
            found = {"name": part, "values": [], "keys": []}
            node["keys"].append(found)
            node["keys"].sort(key=lambda k: k["name"].lower())
        node = found
    return node
def put(node, name, kind, data):
    node["values"] = [v for v in node["values"] if v["name"].lower() != name.lower()]
    node["values"].append({"name": name, "type": kind, "data": data})
def save(path, doc):
    with open(path + ".seed", "w") as f: f.write(json.dumps(doc, indent=1, sort_keys=True, ensure_ascii=False) + "\n")
    os.replace(path + ".seed", path)
machine = load(machine_file)
service = key(machine["root"], "SYSTEM\\CurrentControlSet\\Services\\RemoteToolAgent")
put(service, "Type", 4, dword(0x10)); put(service, "Start", 4, dword(2)); put(service, "ErrorControl", 4, dword(1))
put(service, "ImagePath", 2, sz('"C:\\Program Files\\RemoteTool\\agent.exe" --service'))
put(service, "DisplayName", 1, sz("RemoteTool Agent")); put(service, "ObjectName", 1, sz("LocalSystem"))
chrome = key(machine["root"], "SOFTWARE\\Policies\\Google\\Chrome")
put(chrome, "QuicAllowed", 4, dword(0))
put(key(chrome, "ExtensionInstallForcelist"), "1", 1,
    sz("abcdefghijklmnopabcdefghijklmnop;https://ext.example.net/update.xml"))
save(machine_file, machine)
person = load(person_file)
internet = key(person["root"], "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings")
address = "alice:s3cret@127.0.0.1:" + port
put(internet, "ProxyEnable", 4, dword(1))
put(internet, "ProxyServer", 1, sz("http=" + address + ";https=" + address))
save(person_file, person)
PY
chown "$uid:$uid" "$wr_person_hive"
mkdir -p "$(dirname "$wr_task")"
cat > "$wr_task" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"><Principals><Principal id="Author"><GroupId>Users</GroupId><LogonType>InteractiveToken</LogonType></Principal></Principals><Actions Context="Author"><Exec><Command>C:\Program Files\RemoteTool\update.exe</Command><Arguments>--check</Arguments></Exec></Actions></Task>
XML
chmod -R a+rX "$wr_root/tasks"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/watch-ca.key" -subj "/CN=Intercept Root CA" -days 30 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -outform DER -out "$wr_certs/intercept.der" > /dev/null 2>&1 || wr_fail "no test certificate authority"
chown "$uid:$uid" "$wr_certs/intercept.der"
wr_cert_sha=$(sha256sum < "$wr_certs/intercept.der" | cut -d' ' -f1)

# The administrator of the person's session: a root process in the same
# session as the app that approves each request digest put in its inbox (the
# stand-in for the elevation prompt). It ends by itself.
{
  printf 'inbox=%q\nprogram=%q\n' "$wr_inbox" "$program"
  printf 'service_vars=('; printf '%q ' "${service_env[@]:1}"; printf ')\n'
  cat <<'SH'
for _ in $(seq 1 3000); do
  for f in "$inbox"/*.digest; do
    [ -e "$f" ] || continue
    read -r kind digest < "$f"; rm -f "$f"
    env -i XDG_SESSION_ID="$XDG_SESSION_ID" "${service_vars[@]}" "$program" "--protection-approve=$kind" "$digest" \
      > "${f%.digest}.out" 2>&1
    echo $? > "${f%.digest}.rc"
  done
  sleep 0.1
done
SH
} > "$work/watch-approver.sh"
bash -c 'echo '"$uid"' > /proc/self/loginuid || exit 1
  session=$(cat /proc/self/sessionid)
  XDG_SESSION_ID="$session" bash "$0" &
  echo $! > "$(dirname "$0")/watch-approver.pid"
  exec env -i XDG_SESSION_ID="$session" "$@"' "$work/watch-approver.sh" \
  "${person_env[@]}" CORVANTIS_PLATFORM_ROOT="$wr_root" CORVANTIS_TOOLS_DIR="$work/tools" \
  CORVANTIS_PICK_FOLDER="$home/scanme" "${as_person[@]}" "$program" >> "$app_log" 2>&1 &
app_pid=$!
within 300 ask platform_info > /dev/null 2>&1 || wr_fail "the app's developer socket does not answer"
within 300 ask get_scan_schedule > /dev/null 2>&1 || wr_fail "the app's set-up did not finish"
wr_approver_pid=$(cat "$work/watch-approver.pid" 2>/dev/null)
# The tool's tray in the person's start-up entries, added after whatever the
# app put there at its start.
python3 - "$wr_person_hive" <<'PY' || wr_fail "the person's start-up entry could not be seeded"
import json, os, sys
path = sys.argv[1]
doc = json.load(open(path))
node = doc["root"]
for part in "Software\\Microsoft\\Windows\\CurrentVersion\\Run".split("\\"):
    found = next((k for k in node["keys"] if k["name"].lower() == part.lower()), None)
    if found is None:
        found = {"name": part, "values": [], "keys": []}
        node["keys"].append(found)
        node["keys"].sort(key=lambda k: k["name"].lower())
    node = found
node["values"].append({"name": "RemoteToolTray", "type": 1,
                       "data": ('"C:\\Program Files\\RemoteTool\\tray.exe" --tray' + "\0").encode("utf-16-le").hex()})
with open(path + ".seed", "w") as f:
    f.write(json.dumps(doc, indent=1, sort_keys=True, ensure_ascii=False) + "\n")
os.replace(path + ".seed", path)
PY
chown "$uid:$uid" "$wr_person_hive"

# Approves the next request of that exact line, as an administrator would,
# for its kind of change (the computer's watchers, or the leftovers).
wr_approve() {  # name, request line (compact JSON, as the app sends it)
  local digest kind=leftovers
  digest=$(printf '%s\n' "$2" | sha256sum | cut -d' ' -f1)
  case "$2" in *'"op":"watchers_remove"'*) kind=watchers ;; esac
  rm -f "$wr_inbox/$1.rc"
  echo "$kind $digest" > "$wr_inbox/$1.digest"
  within 300 test -f "$wr_inbox/$1.rc" || wr_fail "no administrator approved $1"
  [ "$(cat "$wr_inbox/$1.rc")" = "0" ] || wr_fail "the approval of $1 was refused: $(cat "$wr_inbox/$1.out")"
}
wr_ids_line() {  # op, ids...
  local op=$1; shift
  python3 -c 'import json, sys; print(json.dumps({"op": sys.argv[1], "ids": sys.argv[2:]}, separators=(",", ":")))' "$op" "$@"
}
wr_id_line() { python3 -c 'import json, sys; print(json.dumps({"op": sys.argv[1], "id": sys.argv[2]}, separators=(",", ":")))' "$1" "$2"; }

# ---- The report ----
ask look_at_watchers > "$work/watch-report.json" 2>&1 || wr_fail "the page was not read: $(cat "$work/watch-report.json")"
python3 - "$work/watch-report.json" "$work/watch-ids" <<'PY' || wr_fail "the report: $(cat "$work/watch-report.err")"
import json, sys
text = open(sys.argv[1]).read()
view = json.loads(text)
problems = []
if "s3cret" in text or "alice:" in text:
    problems.append("a proxy credential is in the report")
def one(entries, start, **want):
    found = [e for e in entries if e["title"].startswith(start)]
    if len(found) != 1:
        problems.append("%d entries titled %r" % (len(found), start)); return {"id": ""}
    e = found[0]
    for k, v in want.items():
        got = e.get(k)
        if k == "removal": got = (got or {}).get("by")
        if got != v: problems.append("%r: %s is %r, not %r" % (start, k, got, v))
    return e
w, l = view["watchers"], view["leftovers"]
proxy = one(w, "Web traffic goes through python", area="traffic", verdict="not_safe", removal="here")
if "127.0.0.1:" not in proxy.get("detail", ""): problems.append("the proxy's detail lacks its address")
cert = one(w, "A certificate authority outside Microsoft's list: Intercept Root CA", area="certificates",
           verdict="not_safe", removal="here")
one(w, "Google Chrome is managed by policies", area="browsers", verdict="check")
ext = one(w, "Google Chrome's policy installs an extension from ext.example.net", area="browsers",
          verdict="not_safe", removal="admin")
service = one(l, "A service whose program is gone", kind="service", scope="computer", removal="admin")
task = one(l, "A scheduled task runs something that is not there", kind="task", removal="admin")
tray = one(l, "Starts something that is not there: RemoteToolTray", kind="startup", scope="user", removal="here")
if not any(e["id"] == "this-app" for e in w): problems.append("no entry for this app")
if problems:
    open(sys.argv[1].replace(".json", ".err"), "w").write("; ".join(problems) + "\n" + text[:3000])
    sys.exit(1)
with open(sys.argv[2], "w") as out:
    for name, e in (("proxy", proxy), ("cert", cert), ("ext", ext), ("service", service), ("task", task),
                    ("tray", tray)):
        out.write("%s=%s\n" % (name, e["id"]))
PY
# shellcheck source=/dev/null
. "$work/watch-ids"
passed "the watching report lists the seeded tool, proxy, root, policy and extension with their texts and no credential"

# What undo must give back, byte for byte.
cp "$wr_machine_hive" "$work/watch-machine.before"
cp "$wr_person_hive" "$work/watch-person.before"
cp "$wr_task" "$work/watch-task.before"

wr_removed_ids() {  # the ids the removal answer lists as removed
  python3 -c 'import json, sys; print(" ".join(r["id"] for r in json.load(open(sys.argv[1]))["removed"]))' "$1"
}
wr_listed() {  # whether the list of removals holds every id given
  ask removed_leftovers 2>/dev/null | python3 -c '
import json, sys
ids = {r["id"] for r in json.load(sys.stdin)}
sys.exit(0 if all(i in ids for i in sys.argv[1:]) else 1)' "$@"
}
wr_cert_held() {
  for f in "$wr_certs"/*; do
    [ -f "$f" ] && [ "$(sha256sum < "$f" | cut -d' ' -f1)" = "$wr_cert_sha" ] && return 0
  done
  return 1
}

# ---- A removal that fails changes nothing and leaves no entry ----
chmod a-w "$wr_certs"
ask remove_watchers "{\"ids\": [\"$cert\"]}" > "$work/watch-failed.json" 2>&1 || wr_fail "the failing removal: $(cat "$work/watch-failed.json")"
chmod u+w "$wr_certs"
[ -z "$(wr_removed_ids "$work/watch-failed.json")" ] || wr_fail "a root that could not be deleted was answered removed"
grep -qF '"not_removed"' "$work/watch-failed.json" && grep -qF "$cert" "$work/watch-failed.json" ||
  wr_fail "the failed removal was not answered with its reason: $(cat "$work/watch-failed.json")"
wr_cert_held || wr_fail "the failed removal lost the certificate"
wr_listed "$cert" && wr_fail "the failed removal left an entry to undo"
passed "a removal that fails leaves the store as it was and no journal entry"

# ---- The person's own settings, removed by the app, two at once ----
# The proxy and the root go together (the root is judged by the proxy that
# listens here); the start-up entry goes at the same moment.
ask remove_watchers "{\"ids\": [\"$proxy\", \"$cert\"]}" > "$work/watch-proxy.json" 2>&1 &
wr_one=$!
ask remove_leftovers "{\"ids\": [\"$tray\"]}" > "$work/watch-tray.json" 2>&1 &
wr_two=$!
wait "$wr_one" || wr_fail "the proxy's and the root's removal: $(cat "$work/watch-proxy.json")"
wait "$wr_two" || wr_fail "the start-up entry's removal: $(cat "$work/watch-tray.json")"
[ "$(wr_removed_ids "$work/watch-proxy.json")" = "$proxy $cert" ] ||
  wr_fail "the proxy and the root were not removed: $(cat "$work/watch-proxy.json")"
[ "$(wr_removed_ids "$work/watch-tray.json")" = "$tray" ] || wr_fail "the start-up entry was not removed: $(cat "$work/watch-tray.json")"
python3 - "$wr_person_hive" <<'PY' || wr_fail "the person's proxy is still switched on, or the start-up entry still there"
import json, sys
root = json.load(open(sys.argv[1]))["root"]
def node(path):
    n = root
    for part in path.split("\\"):
        n = next(k for k in n["keys"] if k["name"].lower() == part.lower())
    return n
internet = node("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings")
enable = next((v["data"] for v in internet["values"] if v["name"] == "ProxyEnable"), "00000000")
run = node("Software\\Microsoft\\Windows\\CurrentVersion\\Run")
sys.exit(0 if enable == "00000000" and not any(v["name"] == "RemoteToolTray" for v in run["values"]) else 1)
PY
wr_cert_held && wr_fail "the removed root is still in the person's store"
wr_listed "$proxy" "$cert" "$tray" || wr_fail "two removals at once lost a journal entry: $(ask removed_leftovers 2>&1)"
passed "the app removes the person's proxy, root and start-up entry, two requests at once, all kept in its journal"

# ---- The computer's settings, removed by the service, two at once ----
wr_approve ext "$(wr_ids_line watchers_remove "$ext")"
ask remove_watchers "{\"ids\": [\"$ext\"]}" > "$work/watch-ext.json" 2>&1 || wr_fail "the extension's removal: $(cat "$work/watch-ext.json")"
[ "$(wr_removed_ids "$work/watch-ext.json")" = "$ext" ] || wr_fail "the service did not remove the extension: $(cat "$work/watch-ext.json")"
grep -qF 'abcdefghijklmnopabcdefghijklmnop' "$wr_machine_hive" && wr_fail "the policy still installs the extension"
wr_approve service "$(wr_ids_line leftovers_remove "$service")"
wr_approve task "$(wr_ids_line leftovers_remove "$task")"
ask remove_leftovers "{\"ids\": [\"$service\"]}" > "$work/watch-service.json" 2>&1 &
wr_one=$!
ask remove_leftovers "{\"ids\": [\"$task\"]}" > "$work/watch-task.json" 2>&1 &
wr_two=$!
wait "$wr_one" || wr_fail "the service's removal: $(cat "$work/watch-service.json")"
wait "$wr_two" || wr_fail "the task's removal: $(cat "$work/watch-task.json")"
[ "$(wr_removed_ids "$work/watch-service.json")" = "$service" ] || wr_fail "the tool's service was not removed: $(cat "$work/watch-service.json")"
[ "$(wr_removed_ids "$work/watch-task.json")" = "$task" ] || wr_fail "the tool's task was not removed: $(cat "$work/watch-task.json")"
grep -qF '"RemoteToolAgent"' "$wr_machine_hive" && wr_fail "the tool's service is still in the registry"
[ ! -e "$wr_task" ] || wr_fail "the tool's task is still in the task store"
wr_listed "$proxy" "$cert" "$tray" "$ext" "$service" "$task" || wr_fail "the list of removals misses one: $(ask removed_leftovers 2>&1)"
passed "the service removes the policy's extension, the tool's service and its task, two at once"

# ---- Undo, each on its own side ----
for id in "$tray" "$cert" "$proxy"; do
  ask undo_leftover_removal "{\"id\": \"$id\"}" > "$work/watch-undo.json" 2>&1 || wr_fail "undo of $id: $(cat "$work/watch-undo.json")"
done
for name in ext service task; do
  id=${!name}
  wr_approve "undo-$name" "$(wr_id_line leftovers_undo "$id")"
  ask undo_leftover_removal "{\"id\": \"$id\"}" > "$work/watch-undo.json" 2>&1 || wr_fail "undo of $name: $(cat "$work/watch-undo.json")"
done
cmp -s "$wr_machine_hive" "$work/watch-machine.before" ||
  wr_fail "undo did not put the computer's registry back: $(diff "$work/watch-machine.before" "$wr_machine_hive" | head -20)"
cmp -s "$wr_person_hive" "$work/watch-person.before" ||
  wr_fail "undo did not put the person's registry back: $(diff "$work/watch-person.before" "$wr_person_hive" | head -20)"
cmp -s "$wr_task" "$work/watch-task.before" || wr_fail "undo did not put the task back as it was"
wr_cert_held || wr_fail "undo did not put the root back"
[ "$(ask removed_leftovers 2>/dev/null | tr -d ' \n')" = "[]" ] || wr_fail "undone removals are still listed: $(ask removed_leftovers 2>&1)"
passed "undo puts each back: both registries byte for byte, the task and the root"

# ---- The computer's own files, removed for the person through the service ----
# In the run's own mount namespace /etc/opt and /etc/xdg/autostart are
# overlays whose changes go to a private tmpfs (the real folders never
# change): a company's browser policy file that force-installs an extension
# from an address of its own beside its other policies, and an autostart entry
# for everyone whose program is gone. The person may change neither: the
# person's app offers both to the administrator, the service removes them
# once approved (only the extension's entries leave the policy file) and undo
# puts both files back byte for byte.
wr_policy=/etc/opt/chrome/policies/managed/corvantis-watching.json
wr_entry=/etc/xdg/autostart/corvantis-ghost-agent.desktop
[ -d /etc/opt ] && [ -d /etc/xdg/autostart ] || wr_fail "this computer has no /etc/opt or /etc/xdg/autostart"
mkdir -p "$wr_layers"
mount -t tmpfs corvantis-watching "$wr_layers" || wr_fail "no tmpfs for the overlays"
for target in /etc/opt /etc/xdg/autostart; do
  layer="$wr_layers/$(printf '%s' "$target" | tr / _)"
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay corvantis-watching -o "lowerdir=$target,upperdir=$layer/upper,workdir=$layer/work" "$target" ||
    wr_fail "no overlay over $target"
done
mkdir -p "$(dirname "$wr_policy")"
cat > "$wr_policy" <<'JSON'
{
  "HomepageLocation": "https://intranet.example.com",
  "ExtensionInstallForcelist": [
    "qrstuvwxyzabcdefqrstuvwxyzabcdef;https://ext-files.example.net/update.xml",
    "ponmlkjihgfedcbaponmlkjihgfedcba;https://clients2.google.com/service/update2/crx"
  ],
  "ExtensionSettings": {
    "qrstuvwxyzabcdefqrstuvwxyzabcdef": {"installation_mode": "force_installed"},
    "*": {"blocked_permissions": ["usb"]}
  }
}
JSON
printf '[Desktop Entry]\nType=Application\nName=Ghost agent\nExec=/opt/corvantis-ghost/agent --tray\n' > "$wr_entry"
chmod 644 "$wr_policy" "$wr_entry"
cp "$wr_policy" "$work/watch-policy.before"
cp "$wr_entry" "$work/watch-entry.before"

ask look_at_watchers > "$work/watch-files.json" 2>&1 || wr_fail "the page was not read: $(cat "$work/watch-files.json")"
python3 - "$work/watch-files.json" "$work/watch-file-ids" <<'PY' || wr_fail "the computer's files on the page: $(cat "$work/watch-files.err")"
import json, sys
view = json.load(open(sys.argv[1]))
problems, ids = [], {}
def one(entries, title, name):
    found = [e for e in entries if e["title"] == title]
    if len(found) != 1:
        problems.append("%d entries titled %r" % (len(found), title))
        return
    by = found[0].get("removal", {}).get("by")
    if by != "admin":
        problems.append("%r is offered %r, not to the administrator" % (title, by))
    ids[name] = found[0]["id"]
one(view["watchers"], "Google Chrome's policy installs an extension from ext-files.example.net", "file_ext")
one(view["leftovers"], "Starts something that is not there: corvantis-ghost-agent", "ghost")
if problems:
    open(sys.argv[1].replace(".json", ".err"), "w").write("; ".join(problems) + "\n" + json.dumps(view)[:3000])
    sys.exit(1)
open(sys.argv[2], "w").write("".join("%s=%s\n" % kv for kv in ids.items()))
PY
# shellcheck source=/dev/null
. "$work/watch-file-ids"
passed "the person's app offers the computer's policy file and autostart entry to the administrator"

wr_approve file_ext "$(wr_ids_line watchers_remove "$file_ext")"
ask remove_watchers "{\"ids\": [\"$file_ext\"]}" > "$work/watch-file-ext.json" 2>&1 ||
  wr_fail "the policy file's extension: $(cat "$work/watch-file-ext.json")"
[ "$(wr_removed_ids "$work/watch-file-ext.json")" = "$file_ext" ] ||
  wr_fail "the service did not remove the policy file's extension: $(cat "$work/watch-file-ext.json")"
python3 - "$wr_policy" <<'PY' || wr_fail "the policy file lost more than the extension: $(cat "$wr_policy")"
import sys
want = """{
  "HomepageLocation": "https://intranet.example.com",
  "ExtensionInstallForcelist": [
    "ponmlkjihgfedcbaponmlkjihgfedcba;https://clients2.google.com/service/update2/crx"
  ],
  "ExtensionSettings": {
    "*": {"blocked_permissions": ["usb"]}
  }
}
"""
sys.exit(0 if open(sys.argv[1]).read() == want else 1)
PY
wr_approve ghost "$(wr_ids_line leftovers_remove "$ghost")"
ask remove_leftovers "{\"ids\": [\"$ghost\"]}" > "$work/watch-ghost.json" 2>&1 ||
  wr_fail "the autostart entry's removal: $(cat "$work/watch-ghost.json")"
[ "$(wr_removed_ids "$work/watch-ghost.json")" = "$ghost" ] ||
  wr_fail "the service did not remove the autostart entry: $(cat "$work/watch-ghost.json")"
[ ! -e "$wr_entry" ] || wr_fail "the autostart entry is still there"
wr_listed "$file_ext" "$ghost" || wr_fail "the list of removals misses one: $(ask removed_leftovers 2>&1)"
passed "the service removes the policy file's extension alone and sets the autostart entry aside, for the person"

for name in file_ext ghost; do
  id=${!name}
  wr_approve "undo-$name" "$(wr_id_line leftovers_undo "$id")"
  ask undo_leftover_removal "{\"id\": \"$id\"}" > "$work/watch-undo.json" 2>&1 ||
    wr_fail "undo of $name: $(cat "$work/watch-undo.json")"
done
cmp -s "$wr_policy" "$work/watch-policy.before" || wr_fail "undo did not put the policy file back as it was"
cmp -s "$wr_entry" "$work/watch-entry.before" || wr_fail "undo did not put the autostart entry back as it was"
[ "$(ask removed_leftovers 2>/dev/null | tr -d ' \n')" = "[]" ] || wr_fail "undone removals are still listed: $(ask removed_leftovers 2>&1)"
wr_unmount
passed "undo puts the policy file and the autostart entry back byte for byte"

wr_cleanup
stop_app
start_app "$home/scanme"
