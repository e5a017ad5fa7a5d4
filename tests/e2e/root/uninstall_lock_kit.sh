# Sourced by the package runs of the uninstall password, after part_kit.sh:
# putting a password on the computer, and the removal's password window on
# the display $DISPLAY. A run sets `xvfb_pid` once it starts its display; the
# display and a removal still going are ended with the run.
folder=/var/lib/corvantis/service
xvfb_pid=""
apt_pid=""
cleanup() {
  for pid in $apt_pid $xvfb_pid; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
shown+=("$artifacts/remove-*.log")

# Puts a password on the computer as the service keeps it: Argon2id (one
# lane, two passes, 19456 KiB, 32 bytes) over the password with 16 random
# bytes of salt, through the same library the program hashes with, written
# to the ".new" file and renamed over the lock file.
set_lock() { # set_lock PASSWORD ACCOUNT MANAGED
  python3 - "$folder" "$@" <<'PY'
import ctypes, json, os, sys
folder, password, account, managed = sys.argv[1], sys.argv[2].encode(), sys.argv[3], sys.argv[4] == "true"
sodium = ctypes.CDLL("libsodium.so.23")
assert sodium.sodium_init() >= 0
salt = os.urandom(16)
out = ctypes.create_string_buffer(32)
argon2id13 = 2
made = sodium.crypto_pwhash(out, ctypes.c_ulonglong(32), password, ctypes.c_ulonglong(len(password)), salt,
                            ctypes.c_ulonglong(2), ctypes.c_size_t(19456 * 1024), ctypes.c_int(argon2id13))
assert made == 0, "no hash"
lock = {"salt": salt.hex(), "hash": out.raw.hex(), "account": account, "managed": managed}
path = os.path.join(folder, "uninstall-lock.json")
with open(path + ".new", "w") as new:
    new.write(json.dumps(lock, separators=(",", ":")))
os.chmod(path + ".new", 0o600)
os.rename(path + ".new", path)
PY
}

# Starts the removal (through the command given before it, if any) and
# waits for its password window.
remove_with_window() { # remove_with_window NAME [COMMAND...]
  "${@:2}" apt-get remove --yes corvantis > "$artifacts/remove-$1.log" 2>&1 &
  apt_pid=$!
  window=$(timeout 120 xdotool search --sync --onlyvisible --class CorvantisUninstallPassword | head -1) ||
    fail "the password window did not show: $(tail -3 "$artifacts/remove-$1.log")"
  # The window takes what is typed once it is drawn with the field focused.
  sleep 1
  xdotool windowfocus --sync "$window"
}
# Types as a person does, into the focused field, and presses Enter.
type_password() {
  xdotool windowfocus --sync "$window"
  xdotool type --delay 10 "$1"
  xdotool key Return
}
# Whether the window shows pixels in the message's colour (192, 32, 0).
shows_message() {
  import -window "$window" -depth 8 ppm:- 2>/dev/null | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    end = at
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[at:end]); at = end
pixels = data[at + 1:]
red = sum(1 for i in range(0, len(pixels) - 2, 3)
          if abs(pixels[i] - 192) < 12 and pixels[i + 1] < 60 and pixels[i + 2] < 40)
sys.exit(0 if red > 20 else 1)'
}
window_gone() { ! xdotool search --onlyvisible --class CorvantisUninstallPassword > /dev/null 2>&1; }
# Waits for the removal started last; its exit code.
removal_ended() {
  local code=0
  wait "$apt_pid" || code=$?
  apt_pid=""
  return "$code"
}

