#!/usr/bin/env bash
# Installs what building, testing and running Quorvin need on Debian 12.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-serialport-dev qt6-translations-l10n libgtest-dev libgmock-dev libxcb1-dev
          fonts-liberation2 fonts-wine xvfb xauth xdotool clang-format systemd
          clang-14 libclang-rt-14-dev
          libpq-dev postgresql  # the fleet's shared store; the tests start their own server
          python3-gammu)  # the PDU cross-check of the tests
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # No recommends: the GTK platform theme they pull in makes file dialogs
    # native, which tests cannot drive.
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
