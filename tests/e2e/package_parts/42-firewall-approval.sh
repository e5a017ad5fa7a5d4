#!/usr/bin/env bash
# The firewall changed from the person's app, in a throwaway root: with the
# package installed, its service running and ada's app signed in, each change
# of the firewall page goes to the service with an administrator's approval
# of the firewall's own kind (an agent standing in for pkexec, set-user-ID
# root, says yes or no):
#  1. switching the firewall on and adding a rule are approved and made: the
#     rule is loaded in the packet filter, and ada's app reads the firewall as
#     on from the service (only root may list the packet filter);
#  2. with the approval declined, deleting the rule says so, and the rule
#     stays.
# Needs the build's corvantis_invoke (target corvantis_invoke).
name=42-firewall-approval
# shellcheck source=tests/e2e/root/part_kit.sh
source "${CORVANTIS_E2E_SOURCE:?}/tests/e2e/root/part_kit.sh"
: "${package:?}"
invoke=${CORVANTIS_E2E_BUILD:?}/corvantis_invoke
[ -x "$invoke" ] || fail "no corvantis_invoke in the build (cmake --build BUILD --target corvantis_invoke)"
program=/usr/lib/corvantis/corvantis
app_pid=""
cleanup() { [ -z "$app_pid" ] || kill -KILL "$app_pid" 2>/dev/null || true; }
trap cleanup EXIT
app_log=$artifacts/app.log
shown+=("$app_log" /tmp/approvals.log)

apt-get install --yes --no-install-recommends "$package" > "$log" 2>&1 || fail "apt could not install $package"
within 100 says active systemctl is-active "$unit" || fail "the service is not running"

# The approval agent: what pkexec does once the administrator said yes (it
# runs the program's approval as root, in the asker's session), and what it
# answers when they said no while /tmp/decline is there. It runs nothing but
# the installed program's approvals, and notes each one.
cat > /tmp/agent.c <<'C'
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <grp.h>
int main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[1], "/usr/lib/corvantis/corvantis") != 0 ||
      strncmp(argv[2], "--protection-approve=", 21) != 0) return 127;
  FILE* log = fopen("/tmp/approvals.log", "a");
  if (log) { fprintf(log, "%s %s\n", argv[2], access("/tmp/decline", F_OK) == 0 ? "declined" : "approved"); fclose(log); }
  if (access("/tmp/decline", F_OK) == 0) return 126;
  if (setgroups(0, NULL) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) return 127;
  char* const args[] = {argv[1], argv[2], argv[3], NULL};
  char* const env[] = {"PATH=/usr/bin:/bin", NULL};
  execve(argv[1], args, env);
  return 127;
}
C
gcc -o /usr/bin/pkexec /tmp/agent.c || fail "the approval agent could not be built"
chmod 4755 /usr/bin/pkexec

# Ada's app, signed in to a session of her own.
install -d -o 54321 -g 54321 -m 0700 /tmp/ada-run
ada_env=(HOME=/home/ada USER=ada PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/tmp/ada-run CORVANTIS_SHELL=headless)
bash -c 'echo 54321 > /proc/self/loginuid && exec env -i "$@"' signed_in "${ada_env[@]}" \
  setpriv --reuid=54321 --regid=54321 --clear-groups "$program" > "$app_log" 2>&1 &
app_pid=$!
within 600 grep -qF "Moved across to the service" "$app_log" || fail "ada's app did not start: $(tail -5 "$app_log")"
ask() { env -i "${ada_env[@]}" setpriv --reuid=54321 --regid=54321 --clear-groups "$invoke" "$@" 2>&1; }

# 1. Approved.
said=$(ask toggle_firewall '{"enabled": true}') || fail "switching the firewall on failed: $said"
[[ "$said" == *"The firewall has been turned on"* ]] || fail "switching the firewall on answered: $said"
said=$(ask add_firewall_rule '{"name": "Block 9", "direction": "in", "action": "block", "protocol": "TCP", "localPort": "9"}') ||
  fail "adding the rule failed: $said"
[[ "$said" == *"Rule 'Block 9' has been added."* ]] || fail "adding the rule answered: $said"
nft list table inet corvantis_firewall 2>/dev/null | grep -q 'dport 9 ' ||
  fail "the rule is not in the packet filter: $(nft list table inet corvantis_firewall 2>&1)"
said=$(ask get_firewall_profile_status) || fail "ada's app did not read the firewall: $said"
python3 -c 'import json, sys; s = json.loads(sys.argv[1]); sys.exit(0 if s["public_enabled"] and s["enforced"] else 1)' "$said" ||
  fail "ada's app does not read the firewall as on: $said"
[ "$(grep -c '^--protection-approve=firewall approved$' /tmp/approvals.log)" = 2 ] ||
  fail "the changes were not approved as the firewall's: $(cat /tmp/approvals.log)"
passed "the app's firewall changes are approved as the firewall's and made by the service"

# 2. Declined.
touch /tmp/decline
if said=$(ask delete_firewall_rule '{"name": "Block 9"}'); then fail "the rule was deleted without approval: $said"; fi
[[ "$said" == *"Failed to delete rule: Administrator permission was not given."* ]] ||
  fail "the declined deletion answered: $said"
nft list table inet corvantis_firewall 2>/dev/null | grep -q 'dport 9 ' || fail "the declined deletion took the rule away"
passed "a declined approval says so and changes nothing"
