#!/usr/bin/env bash
# Installs everything the player and its tests need on a Debian 12 machine:
#  - bookworm packages (toolchain, libraries, test tools),
#  - Mesa's Vulkan drivers from bookworm-backports,
#  - three header-only packages from Debian 13 (Vulkan headers with Vulkan-Hpp, VMA,
#    miniaudio), unpacked into .deps/prefix inside the checkout (git ignores it).
# The package mirror is read from the machine's own apt configuration.
# Safe to run again: it returns quickly when everything is present.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/.deps"
prefix="$deps/prefix"

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

bookworm_packages=(
  build-essential cmake ninja-build ccache pkg-config git zip unzip
  libglfw3-dev libvulkan-dev libvulkan1 vulkan-tools vulkan-validationlayers
  libspirv-cross-c-shared-dev glslang-tools spirv-tools
  libglm-dev libstb-dev libpng-dev libzip-dev zlib1g-dev libtinyexr-dev fonts-dejavu-core
  libtinygltf-dev nlohmann-json3-dev libtinyobjloader-dev
  libfmt-dev libgtk-3-dev
  clang
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick
  lame vorbis-tools sox ffmpeg python3-fonttools
  libfreetype-dev fonts-open-sans fonts-lato fonts-crosextra-carlito fonts-liberation2 fonts-ebgaramond
  fonts-ebgaramond-extra fonts-linuxlibertine fonts-oxygen fonts-sil-gentiumplus
)
backports_packages=(mesa-vulkan-drivers)
trixie_packages=(libvulkan-dev libvulkan-memory-allocator-dev libminiaudio-dev)

# The first mirror address the machine's apt configuration already uses.
mirror_uri() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "install-deps: no Debian mirror found in the apt configuration" >&2
    exit 1
  fi
  echo "$uri"
}

missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      echo "$p"
    fi
  done
}

mesa_from_backports() {
  local v
  v=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)
  [[ "$v" == *bpo* ]]
}

headers_present() {
  [ -f "$prefix/usr/include/vulkan/vulkan_raii.hpp" ] &&
  [ -f "$prefix/usr/include/vk_mem_alloc.h" ] &&
  { [ -f "$prefix/usr/include/miniaudio.h" ] || [ -f "$prefix/usr/include/miniaudio/miniaudio.h" ]; }
}

need_system=$(missing_packages "${bookworm_packages[@]}")
if [ -z "$need_system" ] && mesa_from_backports && headers_present; then
  echo "install-deps: everything is present"
  exit 0
fi

uri=$(mirror_uri)
export DEBIAN_FRONTEND=noninteractive

if [ -n "$need_system" ] || ! mesa_from_backports; then
  bp=/etc/apt/sources.list.d/bookworm-backports.sources
  if [ ! -f "$bp" ]; then
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" |
      "${sudo_cmd[@]}" tee "$bp" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -q
  if [ -n "$need_system" ]; then
    # shellcheck disable=SC2086
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends $need_system
  fi
  if ! mesa_from_backports; then
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -t bookworm-backports "${backports_packages[@]}"
  fi
fi

if ! headers_present; then
  # A throw-away apt state that knows only Debian 13; nothing from it is installed, the
  # packages are only downloaded and unpacked into the project's prefix.
  state="$deps/apt-trixie"
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$deps/debs"
  printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s trixie main\n' "$uri" > "$state/sources.list"
  apt_opts=(-o "Dir::Etc::sourcelist=$state/sources.list" -o Dir::Etc::sourceparts=/dev/null
            -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
            -o "Dir::State::status=/dev/null" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -q
  (cd "$deps/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download "${trixie_packages[@]}")
  rm -rf "$prefix" && mkdir -p "$prefix"
  for deb in "$deps"/debs/*.deb; do dpkg-deb -x "$deb" "$prefix"; done
  if ! headers_present; then
    echo "install-deps: unpacked Debian 13 headers are incomplete under $prefix" >&2
    exit 1
  fi
fi
echo "install-deps: done"
