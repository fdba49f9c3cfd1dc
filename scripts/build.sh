#!/usr/bin/env bash
# Installs the dependencies and builds into build/: the targets given (for example
# tarnel_standalone, the player packed with the sample production), or everything (player,
# standalone, tests, benchmarks) when none is given.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$root/build" "${targets[@]}"
