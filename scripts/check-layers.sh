#!/usr/bin/env bash
# Fails when an include runs against the floors of the tree:
#   - engine never includes runtime or player, runtime never includes player, and none of
#     them includes tools (the generators at the top, beside the tests);
#   - runtime/demo stays free of Vulkan, GLFW and miniaudio;
#   - only engine/gpu includes Vulkan headers (vulkan/..., vk_mem_alloc).
# Usage: check-layers.sh [source root]; prints each offending line.
set -uo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root" || exit 2

failed=0
# check <message> <include pattern (extended regex)> <folders...> [-- <folders to leave out...>]
check() {
  local message="$1" pattern="$2"
  shift 2
  local folders=() skip=()
  while (($#)); do
    if [[ "$1" == "--" ]]; then
      shift
      skip=("$@")
      break
    fi
    [[ -d "$1" ]] && folders+=("$1")
    shift
  done
  ((${#folders[@]})) || return 0
  local hits
  hits="$(grep -rnE --include='*.h' --include='*.hpp' --include='*.inl' --include='*.c' --include='*.cpp' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "${folders[@]}")"
  for folder in "${skip[@]}"; do
    hits="$(grep -v "^$folder/" <<<"$hits")"
  done
  if [[ -n "$hits" ]]; then
    echo "check-layers: $message:"
    sed 's/^/  /' <<<"$hits"
    failed=1
  fi
}

check "engine includes runtime or player" 'runtime/|player/' engine
check "runtime includes player" 'player/' runtime
check "engine, runtime or player include tools" 'tools/' engine runtime player
check "runtime/demo includes Vulkan, GLFW or miniaudio" 'vulkan|vk_mem_alloc|GLFW/|miniaudio' runtime/demo
check "Vulkan headers included outside engine/gpu" 'vulkan/|vk_mem_alloc' engine runtime player -- engine/gpu

if ((failed)); then
  exit 1
fi
echo "check-layers: every include keeps to its floor"
