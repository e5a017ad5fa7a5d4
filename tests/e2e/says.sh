# Sourced by the runs that wait for a value to change.
# Whether a command prints exactly the wanted text; given to a wait such as
# `within`, so the command is asked again on every try (a "$(...)" in the
# wait's arguments would be read only once, before the waiting starts).
says() {
  local want=$1; shift
  test "$("$@" 2>/dev/null)" = "$want"
}
