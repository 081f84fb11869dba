#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing trigger-bridge need.
# Does nothing when they are all there already; uses sudo when not run as root.
# With --list, prints the packages and installs nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libimgui-dev libstb-dev liboscpack-dev libpugixml-dev rapidjson-dev
  libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri
  libgtest-dev libgmock-dev
  xvfb xauth liblo-tools imagemagick bindfs
  libx11-dev libxrandr-dev x11-utils xdotool
  python3
)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
