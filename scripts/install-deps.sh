#!/bin/bash
# Installs the Debian packages the build (and, with --test, the test suite; with --deb, the
# package build) needs, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git openssl minisign
  libgtk-3-dev libwebkit2gtk-4.1-dev libsodium-dev libbrotli-dev libcurl4-openssl-dev
  nlohmann-json3-dev libasio-dev libdbusmenu-glib-dev libturbojpeg0-dev libpng-dev
  libx11-dev libxcb1-dev libxcb-shm0-dev libarchive-dev libegl-dev bubblewrap
)
if [ "${1:-}" = "--test" ]; then
  packages+=(libgtest-dev libgmock-dev xvfb openbox xdotool dbus dbus-x11 x11-utils x11-apps
             imagemagick chromium time python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0 python3-xlib
             xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
             clang libclang-rt-14-dev llvm
             xdg-desktop-portal sway xwayland xdg-desktop-portal-wlr grim pipewire xsettingsd
             at-spi2-core python3-pyatspi
             g++-mingw-w64-x86-64-posix wine64 googletest locales)
fi
# Building and checking the Debian package (scripts/make-deb.sh), which the tests do too.
for arg in "$@"; do
  case "$arg" in --deb | --test) packages+=(dpkg-dev fakeroot lintian appstream desktop-file-utils) ;; esac
done
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
