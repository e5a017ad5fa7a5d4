#!/usr/bin/env bash
# The package's making (cmake/package.cmake) with a small program of its own:
# a package named as the release refuses a program that carries the published
# test key; a test-key package is made under its own name and version, in
# conflict with the release; a program with another key is packaged as the
# release.
set -euo pipefail
root=$(cd "${1:?usage: package_key_test.sh CHECKOUT}" && pwd)
command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null || { echo "no dpkg-dev: left out"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools"
key_text=$(base64 -w0 "$root/tests/fixtures/update/test-key.pub")
# A program is any linked executable holding its key's text, as the built
# program holds it.
cp /bin/true "$work/with-test-key"
printf '%s' "$key_text" >> "$work/with-test-key"
cp /bin/true "$work/with-makers-key"
base64 -w0 "$root/packaging/update-key.pub" >> "$work/with-makers-key"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
make_package() {  # program, output, extra -D settings...
  local program=$1 output=$2
  shift 2
  cmake -DPROGRAM="$program" -DTOOLS="$work/tools" -DVERSION="${VERSION:-0.4.18}" -DSOURCE_DIR="$root" \
    -DSTAGE="$work/stage" -DOUTPUT="$output" -DCOMPRESSION=none -DTEST_KEY_TEXT="$key_text" "$@" \
    -P "$root/cmake/package.cmake" > "$work/said" 2>&1
}

if make_package "$work/with-test-key" "$work/release.deb"; then
  fail "a release package was made of a program with the test key"
fi
# CMake folds its message's lines.
tr -s ' \n' '  ' < "$work/said" | grep -qF "carries the published test key; the corvantis package is made only of a program with the maker's key" ||
  fail "the refusal did not say why: $(cat "$work/said")"
[ ! -e "$work/release.deb" ] || fail "the refused package was left behind"

VERSION=0.4.18+testkey make_package "$work/with-test-key" "$work/testkey.deb" -DPACKAGE=corvantis-testkey \
  -DCONFLICTS=corvantis -DALLOW_TEST_KEY=ON || fail "the test-key package was not made: $(cat "$work/said")"
if [ -f "$work/testkey.deb" ]; then
  [ "$(dpkg-deb -f "$work/testkey.deb" Package)" = corvantis-testkey ] || fail "the test-key package is named as the release"
  [ "$(dpkg-deb -f "$work/testkey.deb" Version)" = 0.4.18+testkey ] || fail "the test-key package has the release's version"
  [ "$(dpkg-deb -f "$work/testkey.deb" Conflicts)" = corvantis ] || fail "the test-key package does not conflict with the release"
fi

make_package "$work/with-makers-key" "$work/release.deb" || fail "the release package was refused: $(cat "$work/said")"
if [ -f "$work/release.deb" ]; then
  [ "$(dpkg-deb -f "$work/release.deb" Package)" = corvantis ] || fail "the release package is not named corvantis"
  [ -z "$(dpkg-deb -f "$work/release.deb" Conflicts)" ] || fail "the release package conflicts with something"
fi
exit "$failed"
