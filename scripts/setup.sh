#!/usr/bin/env bash
# Installs the Debian 12 packages Pen Wise needs to build, run and test. Idempotent: the
# package lists are refreshed and packages installed only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # libraries
  libicu-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev
  zlib1g-dev libexpat1-dev libpoppler-cpp-dev libseccomp-dev qt6-base-dev
  # the stand-in service program and the tests' HTTP peer
  libcpp-httplib-dev
  # desktop: Qt Quick views, tray, D-Bus, audio, translations; X11 and XKB; FFmpeg for recordings
  qt6-declarative-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qtquick-dialogs qml6-module-qt-labs-platform qml6-module-qtquick-shapes
  qml6-module-qt-labs-folderlistmodel
  # the views' QML linted against their modules (the QmlLint tests): qmllint and the QtQml types
  qt6-declarative-dev-tools qml6-module-qtqml qml6-module-qtqml-models
  qt6-svg-dev libgl-dev
  libxcb1-dev libxcb-xtest0-dev libxcb-xkb-dev libxcb-xfixes0-dev libxkbcommon-dev libxkbcommon-x11-dev xkb-data x11-xkb-utils
  libavcodec-dev libavformat-dev libswresample-dev libavutil-dev libpulse-dev
  fonts-dejavu-core
  # tests: GoogleTest, a real keyring in a private D-Bus session, locales
  libgtest-dev libgmock-dev gnome-keyring dbus-bin locales-all
  # tests of the desktop half: a private X server, window managers, tray, sound server, D-Bus fakes
  xvfb openbox i3-wm metacity trayer xcompmgr xdotool xclip x11-utils x11-xserver-utils x11-apps dbus dbus-x11
  pulseaudio pulseaudio-utils ffmpeg python3-dbusmock desktop-file-utils
  # real terminals to paste into: xterm and rxvt-unicode paste with Shift+Insert, not Ctrl+Shift+V
  xterm rxvt-unicode
  # whole-application checks: the accessibility bus through which they read the windows
  at-spi2-core
  # benchmarks and fuzzing
  libbenchmark-dev clang-19 libclang-rt-19-dev
)
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  # Wait for another apt run (a second checkout, say) instead of failing on its lock.
  lock=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
