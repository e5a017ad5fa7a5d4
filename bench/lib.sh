# Shared pieces of the side-by-side comparison scripts; sourced, not run.

# need_tool COMMAND PACKAGE...: PACKAGE is installed by install_needed when
# COMMAND (a name on PATH or an absolute path) is not there.
need=()
need_tool() {
  local tool="$1"
  shift
  command -v "$tool" >/dev/null || need+=("$@")
}

# Installs what need_tool queued, with apt-get (through sudo when not root).
install_needed() {
  [ ${#need[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# bench_program: the bench binary to run, CORVANTIS_BENCH_BIN when it names
# one, else the bench preset's, built now.
bench_program() {
  if [ -n "${CORVANTIS_BENCH_BIN:-}" ]; then
    echo "$CORVANTIS_BENCH_BIN"
    return
  fi
  scripts/deps >/dev/null
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target corvantis_bench -j3 >/dev/null
  echo build/bench/corvantis_bench
}
