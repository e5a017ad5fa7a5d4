#!/usr/bin/env bash
# The header check passes headers that include or declare what they use, and
# fails, naming the header and its error, on each kind of header that compiles
# only after something else: one that uses the standard library or a library
# of the build (what the build's precompiled header brings) without including
# it, one that uses another header's class without including or declaring it,
# and one that the build's warnings stop.
set -euo pipefail
root=$(cd "${1:?usage: check_headers_test.sh CHECKOUT}" && pwd)
check="$root/scripts/check-headers"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small tree: a header of each layer it needs, each including or declaring
# what it uses.
plant_tree() {
  rm -rf "$work/src"
  mkdir -p "$work/src/base" "$work/src/app" "$work/src/shell"
  printf '#pragma once\n#include <string>\nnamespace base { struct Name { std::string text; }; }\n' \
    > "$work/src/base/name.h"
  printf '#pragma once\n#include "base/name.h"\nnamespace app { class Window;\nvoid show(Window& w, const base::Name& n); }\n' \
    > "$work/src/app/show.h"
}

plant_tree
out=$("$check" 2 "$work" 2>&1) || { echo "headers that include what they use were refused:"; echo "$out"; exit 1; }
grep -qF "all 2 headers compile by themselves" <<< "$out" || { echo "the check did not count the headers:"; echo "$out"; exit 1; }

failures=0
# header | its text | what the check must say
cases=(
  'base/text.h|#pragma once\ninline std::string upper(std::string s) { return s; }\n|‘string’ in namespace ‘std’ does not name a type'
  'base/json_text.h|#pragma once\n#include <string>\ninline std::string dump(const nlohmann::json& v) { return v.dump(); }\n|‘nlohmann’ does not name a type'
  'base/log.h|#pragma once\ninline void note() { fmt::print("x"); }\n|‘fmt’ has not been declared'
  'app/updates.h|#pragma once\nnamespace app { int window_state(Shell& shell); }\n|‘Shell’ was not declared in this scope'
  'app/unused.h|#pragma once\ninline int twice(int x) { int unused = 0; return 2 * x; }\n|unused variable ‘unused’'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file text said <<< "$entry"
  plant_tree
  printf "$text" > "$work/src/$file"
  if out=$("$check" 2 "$work" 2>&1); then
    echo "FAIL: the check passed src/$file"
    failures=$((failures + 1))
  elif ! grep -qF "== src/$file" <<< "$out" || ! grep -qF "$said" <<< "$out" \
       || ! grep -qF "1 of 3 headers do not compile by themselves" <<< "$out"; then
    echo "FAIL: for src/$file the check said:"
    echo "$out"
    echo "  and not: $said"
    failures=$((failures + 1))
  fi
done

# A header of the desktop shell is compiled with the shell's packages, where
# they are installed.
if pkg-config --exists gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify x11; then
  plant_tree
  printf '#pragma once\n#include <gtk/gtk.h>\ninline GtkWidget* none() { return nullptr; }\n' > "$work/src/shell/widget.h"
  out=$("$check" 2 "$work" 2>&1) || { echo "FAIL: a shell header that includes GTK was refused:"; echo "$out"; failures=$((failures + 1)); }
fi

[ "$failures" = 0 ] || exit 1
echo "the header check passes headers that include what they use and refuses each planted one (${#cases[@]} kinds)"
