#!/usr/bin/env bash
# installed.sh REPO BUILD VERSION: the Debian package as a user gets it. scripts/package.sh builds
# it from this build; its control fields, lintian (no error) and desktop-file-validate (the menu
# entry) are checked; it is unpacked into a scratch root with dpkg -x and the executable there is
# started once on the test desktop: its hub window opens with the WM_CLASS the menu entry names,
# and the start-at-login entry it writes is valid, starts that executable and names it in TryExec
# (so desktops skip it once the package is removed). The package recommends a sound server and a
# Secret Service, and lintian finds no hardening tag on the binary.
set -u
repo=$1 build=$2 version=$3
. "$(dirname "$0")/../framework/common.sh"
home=$fw_home
. "$(dirname "$0")/checks.sh"

deb=$(VELQ_BUILD_DIR=$build VELQ_PACKAGE_NO_SETUP=1 "$repo/scripts/package.sh" "$home/out") ||
  { echo "scripts/package.sh failed" >&2; exit 1; }
[ -f "$deb" ] || { echo "no package: $deb" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
description="Velquor Ziduviz: your Velquor teammates on this PC, working in the folder you pick, with dictation in any app."
check "Package (got $(field Package))" test "$(field Package)" = velq-ziduviz
check "Version (got $(field Version))" test "$(field Version)" = "$version"
# The synopsis line, then the package description (folded; package managers join the lines).
extended=$(field Description | sed 1d | sed 's/^ //' | tr '\n' ' ' | sed 's/ $//')
check "the extended Description (got $extended)" test "$extended" = "$description"
recommends="xdg-utils, pulseaudio | pipewire-pulse, gnome-keyring"
check "Recommends (got $(field Recommends))" test "$(field Recommends)" = "$recommends"
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  case ", $(field Depends)" in *", $lib "*|*", $lib,"*|*", $lib") ;; *) fail "Depends lacks $lib: $(field Depends)";; esac
done

lintian --display-info --tag-display-limit 0 "$deb" >"$home/lintian.log" 2>&1
if grep -q '^E: ' "$home/lintian.log"; then fail "lintian errors"; fi
if grep -q ' hardening-' "$home/lintian.log"; then fail "lintian hardening tags"; fi
cat "$home/lintian.log"

root=$home/root
dpkg -x "$deb" "$root"
entry=$root/usr/share/applications/com.velquor.dictation.desktop
check "the menu entry passes desktop-file-validate" desktop-file-validate "$entry"
key() { sed -n "s/^$1=//p" "$2"; }
check "the menu entry's Name" test "$(key Name "$entry")" = "Velquor Ziduviz"
check "the menu entry's Comment" test "$(key Comment "$entry")" = "$description"
# KWin grants fake input and screenshots to the executable the entry's Exec= names by its path.
check "the menu entry's Exec names the installed executable" test "$(key Exec "$entry")" = /usr/bin/velq-ziduviz
check "the menu entry asks KWin for fake input" \
  test "$(key X-KDE-Wayland-Interfaces "$entry")" = org_kde_kwin_fake_input
check "the menu entry asks KWin for screenshots" \
  test "$(key X-KDE-DBUS-Restricted-Interfaces "$entry")" = org.kde.KWin.ScreenShot2
for size in 32x32 128x128; do
  icon=$root/usr/share/icons/hicolor/$size/apps/com.velquor.dictation.png
  check "the $size icon" cmp -s "$icon" "$repo/icons/$size.png"
done
for px in 16 24 48 64 256 512; do
  icon=$root/usr/share/icons/hicolor/${px}x$px/apps/com.velquor.dictation.png
  check "the ${px}x$px icon" sh -c "file '$icon' | grep -q 'PNG image data, $px x $px'"
done
check "the menu entry's Keywords" test "$(key Keywords "$entry")" = "dictation;voice;speech;agent;assistant;focus;"

check "the icon name" test "$(key Icon "$entry")" = com.velquor.dictation

app=$root/usr/bin/velq-ziduviz
"$app" >"$home/app.log" 2>&1 &
pid=$!
fw_pids+=("$pid")
hub=""
for _ in $(seq 300); do
  hub=$(xdotool search --all --pid "$pid" --name '^Velquor Ziduviz$' 2>/dev/null | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1280' && echo "$w"; done | head -1)
  [ -n "$hub" ] && xwininfo -id "$hub" | grep -q 'Map State: IsViewable' && break
  sleep 0.1
done
if [ -z "$hub" ]; then
  fail "the installed executable shows no hub window"
else
  wm_class=$(xprop -id "$hub" WM_CLASS | sed 's/.*= //')
  check "the hub's WM_CLASS ($wm_class) names the entry's StartupWMClass" \
    test "$wm_class" = "\"velq-ziduviz\", \"$(key StartupWMClass "$entry")\""
fi
autostart=$XDG_CONFIG_HOME/autostart/com.velquor.dictation.desktop
check "start at login is on" until_true 10 test -f "$autostart"
if [ -f "$autostart" ]; then
  check "the start-at-login entry passes desktop-file-validate" desktop-file-validate "$autostart"
  check "the start-at-login entry starts the installed executable ($(key Exec "$autostart"))" \
    test "$(key Exec "$autostart")" = "\"$app\""
  check "the start-at-login entry's TryExec names the installed executable" \
    test "$(key TryExec "$autostart")" = "$app"
fi

if [ "$failures" -ne 0 ]; then cat "$home/app.log" >&2; exit 1; fi
echo PASSED
