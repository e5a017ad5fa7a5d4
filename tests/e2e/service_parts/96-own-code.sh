# ---- The program with a person's own code in it is refused, however hidden ----
# A library of the person's that renames LD_PRELOAD in the process's own
# environment block as soon as it is loaded, so that the environment the
# service reads names no such variable.
oc_dir="$work/own-code"
mkdir -p "$oc_dir"
cat > "$oc_dir/mine.c" <<'C'
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
extern char** environ;
__attribute__((constructor)) static void hide(void) {
  // Only in the program itself: a tool on the way to it would otherwise hide
  // the variable from the program too.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const char* program = getenv("OC_PROGRAM");
  if (n <= 0 || !program) return;
  self[n] = '\0';
  if (strcmp(self, program) != 0) return;
  const char* mark = getenv("OC_MARK");
  if (mark) close(open(mark, O_WRONLY | O_CREAT, 0600));
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "LD_PRELOAD=", 11) == 0) (*e)[0] = 'X';
}
C
gcc -shared -fPIC -o "$oc_dir/libmine.so" "$oc_dir/mine.c" || fail "the person's library could not be built"
chmod 755 "$oc_dir" "$oc_dir/libmine.so"
oc_mark="$home/own-code-loaded"

# 1. Outside any namespace: the renamed variable hides nothing, the library
#    is seen by its file.
rm -f "$oc_mark"
oc_said=$("${signed_in[@]}" "${person_env[@]}" OC_MARK="$oc_mark" OC_PROGRAM="$program" "${as_person[@]}" \
          env LD_PRELOAD="$oc_dir/libmine.so" "$program" --web-protection status 2>&1) &&
  fail "a caller with the person's library loaded was served: $oc_said"
[ -f "$oc_mark" ] || fail "the person's library was not loaded: $oc_said"
[[ "$oc_said" == *"$oc_dir/libmine.so is loaded"* ]] || fail "the refusal did not name the library: $oc_said"
passed "the program with a person's library whose LD_PRELOAD it renamed is refused by the library's file"

# 2. In a user namespace of the person's own, whose mount namespace puts the
#    library at a system path: neither the environment nor the name says
#    anything, and the service refuses the caller for its namespace when it
#    connects (the program itself, seeing the service's account unmapped
#    there, goes no further either; the person's own code need not be so
#    polite, so what counts is the service's refusal in its log). An
#    account's refusals are logged once a minute: the caller comes again
#    until its refusal is there.
oc_system_path=/usr/lib/os-release
[ -f "$oc_system_path" ] || fail "$oc_system_path is missing"
oc_in_namespace() {
  rm -f "$oc_mark"
  oc_said=$("${signed_in[@]}" "${person_env[@]}" OC_MARK="$oc_mark" OC_LIB="$oc_dir/libmine.so" \
            OC_AT="$oc_system_path" OC_PROGRAM="$program" "${as_person[@]}" \
            unshare --user --map-root-user --mount -- sh -c '
              mount --bind "$OC_LIB" "$OC_AT" || exit 97
              exec unshare --user --map-user='"$uid"' --map-group='"$uid"' -- \
                env LD_PRELOAD="$OC_AT" "$OC_PROGRAM" --web-protection status' 2>&1) && oc_status=0 || oc_status=$?
  [ "$oc_status" -ne 97 ] || fail "the person could not mount their library at $oc_system_path: $oc_said"
  [ -f "$oc_mark" ] || fail "the person's library was not loaded from $oc_system_path: $oc_said"
  [ "$oc_status" -ne 0 ] ||
    fail "a caller in a user namespace of its own, its library at a system path, was served: $oc_said"
  # The service's own log, wherever its data folder keeps it.
  grep -rqF "runs code from outside this program's and the system's folders: it runs in a user namespace of its own" \
    "$work/data"
}
oc_refused=""
for _ in $(seq 1 15); do
  oc_in_namespace && { oc_refused=yes; break; }
  sleep 10
done
[ -n "$oc_refused" ] || fail "the service did not refuse the caller in a user namespace of its own: $oc_said"

# 3. The program as the person runs it is still served.
"${signed_in[@]}" "${person_env[@]}" "${as_person[@]}" "$program" --web-protection status > "$oc_dir/plain.out" 2>&1 ||
  fail "the program as the person runs it was refused: $(cat "$oc_dir/plain.out")"
passed "a caller in a user namespace of its own with a library at a system path is refused, the plain program served"
