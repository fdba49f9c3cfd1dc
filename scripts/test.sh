#!/usr/bin/env bash
# Installs, builds and runs every test. GPU and window tests run on the machine's Vulkan
# driver (lavapipe where there is no GPU) inside a private X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
# No include may run against the floors of the tree.
bash "$root/scripts/check-layers.sh"
cd "$root/build"
"$root/scripts/with-xvfb.sh" ctest --output-on-failure -j "$(nproc)" "$@"
