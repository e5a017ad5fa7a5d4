# Sourced by the runs that wait for a value to change.
# Whether a command prints exactly the wanted text; given to a wait such as
# `within`, so the command is asked again on every try (a "$(...)" in the
# wait's arguments would be read only once, before the waiting starts).
says() {
  local want=$1; shift
  test "$("$@" 2>/dev/null)" = "$want"
}
# Waits up to $1 tenths of a second for the command after it to succeed.
within() {
  local tenths=$1; shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
