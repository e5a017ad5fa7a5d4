# The Usage page names the programs it counted as the system gives them: a
# group of the system's services by their names, traffic given to no app,
# a part of the system with no program file of its own marked as such, a
# packaged app by its family, and a Windows program (here a process that the
# compatibility layer's loader runs, in a prefix of the run's own) by the
# description in its program file's version resource. The rows of today are
# put in the app's usage tables before it starts; the Windows program is
# counted while the page has counting on.
sw_db=$(find "$HOME" -name corvantis.db | head -1)
[ -n "$sw_db" ] || fail "no database of the app to put usage rows in"
usage_work=$work/usage-programs
mkdir -p "$usage_work/prefix/drive_c/App" "$usage_work/prefix/dosdevices" "$usage_work/bin"
ln -sfn ../drive_c "$usage_work/prefix/dosdevices/c:"
# A program file with a version resource, and a loader that stands in for
# the compatibility layer's (its file name is what tells it).
python3 - "$usage_work/prefix/drive_c/App/app.exe" <<'PY'
import struct, sys
def u16(text):
    return text.encode("utf-16-le")
def block(key, value=b"", value_length=0, text=True, children=()):
    b = bytearray(6) + u16(key) + b"\0\0"
    while len(b) % 4: b.append(0)
    b += value
    for child in children:
        while len(b) % 4: b.append(0)
        b += child
    struct.pack_into("<HHH", b, 0, len(b), value_length, 1 if text else 0)
    return bytes(b)
def string(key, value):
    return block(key, u16(value), len(value))
table = block("040904b0", children=[string("FileDescription", "Photo Editor"), string("CompanyName", "Maker Ltd")])
resource = block("VS_VERSION_INFO", bytes(52), 52, False,
                 [block("StringFileInfo", children=[table]),
                  block("VarFileInfo", children=[block("Translation", struct.pack("<HH", 0x409, 0x4b0), 4, False)])])
va = 0x1000
tree = bytearray(88)
def directory(at, ident, target):
    struct.pack_into("<HII", tree, at + 14, 1, ident, target)
directory(0, 16, 0x80000000 | 24)
directory(24, 1, 0x80000000 | 48)
directory(48, 0x409, 72)
struct.pack_into("<II", tree, 72, va + 88, len(resource))
section = bytes(tree) + resource
headers = bytearray(0x200)
headers[0:2] = b"MZ"
struct.pack_into("<I", headers, 0x3C, 0x40)
headers[0x40:0x44] = b"PE\0\0"
struct.pack_into("<HHIIIHH", headers, 0x44, 0x14C, 1, 0, 0, 0, 224, 0x0102)
opt = 0x58
struct.pack_into("<H", headers, opt, 0x10B)
struct.pack_into("<I", headers, opt + 60, 0x200)
struct.pack_into("<I", headers, opt + 92, 16)
struct.pack_into("<II", headers, opt + 96 + 16, va, len(section))
row = opt + 224
headers[row:row + 5] = b".rsrc"
struct.pack_into("<IIII", headers, row + 8, len(section), va, len(section), 0x200)
struct.pack_into("<I", headers, row + 36, 0x40000040)
open(sys.argv[1], "wb").write(bytes(headers) + section)
PY
cp "$(command -v sleep)" "$usage_work/bin/wine64-preloader"
# Today's rows of programs the usage tables hold no names for.
python3 - "$sw_db" <<'PY'
import datetime, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
day = datetime.date.today().isoformat()
for app in ("svc:atd+cron", "win:none", "win:kworker/0:1", "pkg:org.example.chat"):
    db.execute("INSERT OR REPLACE INTO usage_app_day (day, app, cpu_ms, cpu_bg_ms) VALUES (?, ?, 4000, 4000)", (day, app))
    db.execute("DELETE FROM usage_apps WHERE app = ?", (app,))
db.commit()
PY
(export WINEPREFIX="$usage_work/prefix"; exec -a 'C:\App\app.exe' "$usage_work/bin/wine64-preloader" 600) &
usage_loader=$!
cleanups+=("kill $usage_loader")
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_usage_programs.js" > "$work/drive_usage_programs.js"
CORVANTIS_PAGE_CHECK="$work/drive_usage_programs.js" CORVANTIS_PAGE_CHECK_OUT="$work/usage-programs.jsonl" \
  "$program" > "$work/usage-programs.log" 2>&1 &
app_pid=$!
serve_wants "$work/usage-programs.jsonl" 300 || fail "the usage programs drive did not finish"
grep -q '"step":"error"' "$work/usage-programs.jsonl" &&
  fail "the usage programs drive failed: $(grep '"step":"error"' "$work/usage-programs.jsonl")"
python3 - "$work/usage-programs.jsonl" <<'PY' || fail "the Usage page named the programs wrongly"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
steps = {l["step"]: l for l in lines if "step" in l}
names = steps["named"]["names"]
for wanted in ("atd, cron", "Not given to an app by the system", "kworker/0:1 (system)", "example.chat", "Photo Editor"):
    assert wanted in names, (wanted, names)
assert "none" not in names and "kworker/0:1" not in names, names
PY
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
kill "$usage_loader" 2>/dev/null || true
echo "desktop e2e: the Usage page names what it counted as the system gives it: passed"
