# What the pages say of this computer, on its own facilities (the program's
# own tools, no stand-ins): the Protection, Device Health, Performance,
# Security checks and Usage pages speak of what Linux keeps and does, never
# of Windows' records, tools or places; the quick fixes offered are the ones
# this computer can do (no graphics-driver restart, the panel's restart named
# as the desktop names it); the disk card's share of each drive is df's
# (used of used and available, the blocks kept for root counted as neither)
# and its chart runs to the drive's size. Sourced by desktop_e2e.sh.
. "$here/host_env.sh"
sed -e "s|@ARTIFACTS@|$artifacts|g" "$here/page_kit.js" "$here/drive_host_words.js" > "$work/drive_host_words.js"
CORVANTIS_PAGE_CHECK="$work/drive_host_words.js" CORVANTIS_PAGE_CHECK_OUT="$work/host-words.jsonl" \
  "$program" > "$work/host-words.log" 2>&1 &
app_pid=$!
serve_wants "$work/host-words.jsonl" 300 || fail "the pages' words drive did not finish"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
grep -q '"step":"error"' "$work/host-words.jsonl" &&
  fail "the pages' words drive failed: $(grep '"step":"error"' "$work/host-words.jsonl")"

# The mounted drives as df counts them, in bytes.
df -B1 --output=target,used,avail > "$work/host-words-df.txt" 2>/dev/null || true
python3 - "$work/host-words.jsonl" "$work/host-words-df.txt" <<'PY' || fail "a page said something untrue of this computer"
import json, re, sys
steps = {}
for line in open(sys.argv[1]):
    if line.strip():
        d = json.loads(line)
        steps.setdefault(d.get("step"), d)
df = {}
for line in open(sys.argv[2]).read().splitlines()[1:]:
    parts = line.split()
    if len(parts) == 3 and parts[1].isdigit() and parts[2].isdigit():
        df[parts[0]] = (int(parts[1]), int(parts[2]))

# No page speaks of Windows' records, tools or places on this computer.
windows_words = re.compile(r"Windows|Explorer|Local Security Policy|Administrator\b")
for page in ("protection", "health", "performance", "security", "usage"):
    found = sorted({m.group(0) + ": " + line.strip()[:160] for line in steps[page]["text"].splitlines()
                    for m in [windows_words.search(line)] if m})
    assert not found, (page, found)

# The quick fixes: only those this computer can do, the panel's restart named.
perf = steps["performance"]
assert "graphics_driver" not in perf["fixes"] and "explorer" in perf["fixes"], perf["fixes"]
assert "Restart graphics driver" not in perf["text"], "the graphics-driver restart is offered"
assert all("graphics" not in s and "Explorer" not in s for s in steps["settings"]["shortcuts"]), steps["settings"]
assert any(s.startswith("Restart ") for s in steps["settings"]["shortcuts"]), steps["settings"]

# The disk card: each drive's share as df has it, and a chart to the drive's size.
checked = 0
for d in perf["drives"]:
    if d["drive"] not in df or d["total_bytes"] == 0:
        continue
    used, avail = df[d["drive"]]
    want = used / (used + avail) * 100 if used + avail else 0
    # df was asked a moment later: a few megabytes may have come or gone.
    assert abs(d["usage_percent"] - want) < 0.5, (d, used, avail, want)
    assert abs(d["used_bytes"] - used) < 256 << 20 and abs(d["free_bytes"] - avail) < 256 << 20, (d, used, avail)
    shown = [b for b in perf["buttons"] if b.startswith(d["drive"] + " ")]
    assert shown and f"{int(d['usage_percent']) if d['usage_percent'] >= 10 else round(d['usage_percent'], 1)}" in shown[0], (d, shown)
    checked += 1
assert checked, (perf["drives"], df)
units = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30, "TB": 1 << 40}
def size(label):
    number, unit = label.split()
    return float(number) * units[unit]
top = max(size(a) for a in perf["axis"] if re.fullmatch(r"[\d.]+ [KMGT]?B", a))
largest = max(d["total_bytes"] for d in perf["drives"])
assert abs(top - largest) <= 0.06 * largest, (perf["axis"], largest)

# Usage without the service: why there are no battery figures, in its words.
assert "Windows" not in steps["usage"]["battery"] and "battery use" in steps["usage"]["battery"], steps["usage"]["battery"]
PY
[ -s "$artifacts/host-words-performance.png" ] || fail "the Performance page left no screenshot"
echo "desktop e2e: the pages say what this computer keeps and does, and the disk card agrees with df: passed"
