#!/usr/bin/env bash
# The layer check passes on the tree as it stands, and fails, naming the file,
# the line and the layer reached, on each kind of include that breaks the
# table of src/layers.txt: a lower layer reaching up, a sibling reaching a
# sibling, an include that names no layer, and a file outside every layer.
set -euo pipefail
root=$(cd "${1:?usage: check_layers_test.sh CHECKOUT}" && pwd)
check="$root/scripts/check-layers"

"$check" "$root" > /dev/null || { echo "the tree as it stands breaks its layers:"; "$check" "$root"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small tree with the real table: one header in each layer it needs.
plant_tree() {
  rm -rf "$work/src"
  mkdir -p "$work/src"
  cp "$root/src/layers.txt" "$work/src/"
  for layer in base platform store net engine app service shell; do
    mkdir -p "$work/src/$layer"
    printf '#pragma once\n' > "$work/src/$layer/part.h"
  done
  printf '#include "shell/part.h"\n#include "app/part.h"\n' > "$work/src/main.cpp"
  printf '#include "base/part.h"\n#include "engine/part.h"\n' > "$work/src/app/uses_below.cpp"
}

plant_tree
"$check" "$work" > /dev/null || { echo "a tree that keeps to its layers was refused"; "$check" "$work"; exit 1; }

failures=0
# file | its text | what the check must say
cases=(
  'engine/scan.cpp|#include "base/part.h"\n#include "app/part.h"\n|src/engine/scan.cpp:2: engine includes "app/part.h" of app, a layer it may not use'
  'base/records.h|#pragma once\n#include "platform/part.h"\n|src/base/records.h:2: base includes "platform/part.h" of platform, a layer it may not use'
  'service/host.cpp|#include "app/part.h"\n|src/service/host.cpp:1: service includes "app/part.h" of app, a layer it may not use'
  'app/link.cpp|#include "service/part.h"\n|src/app/link.cpp:1: app includes "service/part.h" of service, a layer it may not use'
  'net/client.cpp|#include "lib/shared.h"\n|src/net/client.cpp:1: includes "lib/shared.h", which names no layer'
  'lib/old.cpp|#include "base/part.h"\n|src/lib/old.cpp: not in a layer'"'"'s folder'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file text said <<< "$entry"
  plant_tree
  mkdir -p "$(dirname "$work/src/$file")"
  printf "$text" > "$work/src/$file"
  if out=$("$check" "$work" 2>&1); then
    echo "FAIL: the check passed with $file including what it may not"
    failures=$((failures + 1))
  elif ! grep -qF "$said" <<< "$out"; then
    echo "FAIL: for $file the check said:"
    echo "$out"
    echo "  and not: $said"
    failures=$((failures + 1))
  fi
done

[ "$failures" = 0 ] || exit 1
echo "the layer check passes the tree and refuses each planted break (${#cases[@]} kinds)"
