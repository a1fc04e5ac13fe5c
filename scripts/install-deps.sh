#!/usr/bin/env bash
# Installs the Debian 12 packages Corvantine needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev python3
  # llvm-symbolizer, for readable sanitizer and fuzzer reports
  llvm-14
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # native library
  libglib2.0-dev libicu-dev nlohmann-json3-dev libexpected-dev libboost-dev
  # sound: devices, capture, playback, voices, files
  libpulse-dev pulseaudio pulseaudio-utils libespeak-ng-dev espeak-ng libsndfile1-dev sox
  # speech recognition
  libpocketsphinx-dev pocketsphinx-en-us pocketsphinx-testdata flite
  # translation
  apertium apertium-eng-spa apertium-eng-cat
  # system services used by the tests
  dbus dbus-x11 procps
  # PipeWire with its PulseAudio protocol server: the tests run against both sound servers
  pipewire pipewire-pulse wireplumber
  # the program's cloud voices, OBS link and account: keyring, HTTPS, WebSocket over TLS
  libsecret-1-dev gnome-keyring libsecret-tools libcurl4-openssl-dev libssl-dev openssl
  # our OBS source module, built against OBS Studio's own development package
  libobs-dev
  # the desktop program: windows, web console, global shortcuts
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  # the web console's build (Vite) and its page tests (headless Chromium)
  nodejs chromium
  # a CJK font for the console's Chinese text, in the program and the page tests
  fonts-wqy-microhei
  # desktop tests under a virtual display, driven like a user
  xvfb xdotool x11-utils x11-apps netpbm webkit2gtk-driver
  # the Debian package: its checks and the install test in a fresh root
  lintian appstream desktop-file-utils debootstrap
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm comes with some Node.js builds and is a package of its own in Debian's.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ "${#missing[@]}" -eq 0 ]; then
  echo "所需软件包均已安装。"
else
  echo "正在安装: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Waits for another apt or dpkg run (e.g. unattended upgrades) instead of failing at once.
  APT_OPTS=(-o DPkg::Lock::Timeout=300)
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# The web console's npm packages, exactly as its lock file says; the build itself then
# needs no network. Runs only when node_modules is missing or older than the lock file.
console_dir="$(cd "$(dirname "$0")/.." && pwd)/console"
if [ -f "$console_dir/package-lock.json" ]; then
  if [ ! -d "$console_dir/node_modules" ] || [ "$console_dir/package-lock.json" -nt "$console_dir/node_modules" ]; then
    echo "正在安装控制台的 npm 依赖 / installing the console's npm packages"
    (cd "$console_dir" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$console_dir/node_modules"
  fi
fi

# The browser side of the end-to-end tests (playwright-core driving Debian's Chromium):
# installed from its lock file when missing or older than the lock.
webrtc="$(dirname "$0")/../CorvantineNative/tests/webrtc"
if [ ! -d "$webrtc/node_modules/playwright-core" ] || [ "$webrtc/package-lock.json" -nt "$webrtc/node_modules/.package-lock.json" ]; then
  echo "正在安装浏览器测试的 npm 包 / installing the browser test's npm packages"
  (cd "$webrtc" && npm ci --no-audit --no-fund)
fi
