#!/usr/bin/env bash
# Installs everything the build, the application and the tests need, then builds.
# Idempotent: packages already present are not fetched again; a second run only rebuilds.
#   scripts/setup.sh [build-dir]     (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}

packages=(
  # build
  pkg-config cmake ninja-build g++ libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  libxi-dev libxrandr-dev libxext-dev libxres-dev libxss-dev libturbojpeg0-dev libpulse-dev
  libsecret-1-dev libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libicu-dev
  libarchive-dev libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev lld-14 brotli
  libx11-xcb-dev libxcb-randr0-dev libxcb-res0-dev libxkbcommon-dev
  # build: the menu's further icon sizes, scaled from the committed ones
  libgdk-pixbuf2.0-bin
  # tests: a test desktop, audio, web driver, stand-ins
  xvfb openbox tint2 xcompmgr dbus-daemon pulseaudio pulseaudio-utils espeak-ng sox gnome-keyring
  x11-utils x11-xserver-utils xterm x11-apps xdotool xclip fonts-dejavu-core webkit2gtk-driver
  chromium xdg-utils procps locales x11-xkb-utils
  # tests: an input method over XIM, an editor whose Ctrl+V is no paste
  ibus emacs-gtk
  # tests: the package (lintian, menu entries), a Wayland session
  dpkg-dev lintian desktop-file-utils file weston xwayland
  # build and tests: the KDE Plasma Wayland session (kwin_wayland --virtual) and its protocols
  kwin-wayland qtwayland5 plasma-wayland-protocols
  # tests: Plasma's shell on it (the wallpaper), its desktop shell package and activity manager
  plasma-workspace plasma-desktop kactivitymanagerd
  # tests: a headless sway session, run as a uid of its own; its protocol clients
  sway swaybg wtype grim wl-clipboard libnss-wrapper libwayland-dev wayland-protocols
  # tests: the other desktops people run, two monitors, a GTK header-bar window
  mutter gnome-shell xfwm4 i3-wm dwm dconf-cli xserver-xorg-core xserver-xorg-video-dummy python3-gi
  gir1.2-gtk-3.0
  # tests: GNOME Shell headless on Wayland (gdbus and gsettings drive it)
  libglib2.0-bin
  # tests: the terminal Debian's x-terminal-emulator names when it is installed
  terminator
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# A comma-decimal locale for the tests that check number texts do not follow the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
# Node.js comes with this machine's image; Debian's nodejs only where node is missing.
if ! command -v node >/dev/null 2>&1; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq nodejs npm >/dev/null
fi

for dir in "$here/web" "$here/tests/stand-ins"; do
  if [ -f "$dir/package.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
    fi
  fi
done
if [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm run --silent build)
fi

cmake -S "$here" -B "$build" -G Ninja ${VELQ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
