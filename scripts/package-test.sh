#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built, then installs it into a fresh
# Debian 12 root and starts the installed program there until its console is up:
#
#   1. lintian (no errors; warnings are listed), appstreamcli validate on the metainfo,
#      desktop-file-validate on the desktop entry, the program's run path;
#   2. a fresh root: debootstrap --variant=minbase bookworm from this machine's Debian mirror;
#   3. apt-get install ./corvantine_….deb inside it (chroot with /proc, /sys and /dev
#      mounted, and unmounted on every way out);
#   4. the installed program, as an ordinary user of that root, on a private Xvfb (its X
#      socket bind-mounted) with a private session bus, until the console's first snapshot
#      is answered (the program's debug line "first snapshot answered", shown with
#      G_MESSAGES_DEBUG=corvantine); then its window is closed as a user closes it and
#      the program must exit with status 0.
#
#   sudo bash scripts/package-test.sh [path/to/corvantine_….deb]
#   sudo bash scripts/package-test.sh --prepare-root
#
# --prepare-root only makes the fresh root (step 2) and leaves it ready for the next run,
# which takes it instead of running debootstrap again. scripts/test.sh starts it in the
# background while the presets build, since debootstrap waits mostly on the network and
# the disk. A prepared root is used once: each run moves it away and removes it at the end.
#
# Needs root (debootstrap, chroot, mount) and the network to the Debian mirror.
# CORVANTINE_PACKAGE_TEST_CACHE=1 keeps the debootstrap result in
# build-release/package-test/ and reuses it on later runs (each run still unpacks it
# into a fresh root); CI leaves it unset and starts clean.
# CORVANTINE_PACKAGE_TEST_RECOMMENDS=1 installs the package's Recommends as well.
set -euo pipefail
cd "$(dirname "$0")/.."
source_root=$PWD

section() { printf '\n== %s ==  [%ds]\n' "$*" "$SECONDS"; }
fail() { printf '失败 / FAILED: %s\n' "$*" >&2; exit 1; }

work=$source_root/build-release/package-test
prepared=$work/root-prepared

# This machine's Debian mirror (deb822 or one-line sources), else Debian's own.
mirror=$(
    { grep -hsE '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v -- '-security' || true
      grep -hsE '^deb +(\[[^]]*\] +)?https?://[^ ]+ +bookworm +' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
          sed -E 's/^deb +(\[[^]]*\] +)?//' | awk '{print $1}' || true; } | grep -m1 -E 'debian/?$' || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security
[ "${mirror%/}" = "http://deb.debian.org/debian" ] || security=http://deb.debian.org/debian-security

# debootstrap_into <folder>: a minimal Debian 12 there, its log in the work folder.
debootstrap_into() {
    local started=$SECONDS
    debootstrap --variant=minbase bookworm "$1" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log"; fail "debootstrap 失败 / debootstrap failed"; }
    echo "debootstrap: $((SECONDS - started)) s"
}

if [ "${1:-}" = --prepare-root ]; then
    [ "$(id -u)" -eq 0 ] || fail "需要 root 权限（debootstrap）/ must run as root"
    mkdir -p "$work"
    rm -rf "$prepared" "$prepared.partial"
    section "debootstrap --variant=minbase bookworm ($mirror), prepared for the next run"
    debootstrap_into "$prepared.partial"
    mv "$prepared.partial" "$prepared"
    exit 0
fi

deb=${1:-}
if [ -z "$deb" ]; then
    debs=(build-release/package/corvantine_*.deb)
    deb=${debs[0]}
fi
[ -f "$deb" ] || fail "找不到软件包，请先运行 scripts/package.sh / no package: run scripts/package.sh first"
deb=$(realpath "$deb")
[ "$(id -u)" -eq 0 ] || fail "需要 root 权限（debootstrap、chroot、mount）/ must run as root"

rootfs=$work/root
cache=$work/minbase-bookworm.tar
mkdir -p "$work"

# --- clean-up on every way out -----------------------------------------------------------
mounted=()
program_pid=""
xvfb_env=""
cleanup() {
    local status=$? i
    if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
        kill -TERM "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null ||
            echo "警告：无法卸载 / warning: could not unmount ${mounted[i]}" >&2
    done
    mounted=()
    if [ -n "$xvfb_env" ]; then
        (eval "$xvfb_env" && bash scripts/services/xvfb.sh stop) >/dev/null 2>&1 || true
    fi
    # Only remove the root when nothing is mounted in it any more.
    if [ -d "$rootfs" ] && ! grep -q " $rootfs/" /proc/self/mounts; then
        rm -rf "$rootfs"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in_root() {  # mount_in_root <target inside the root> <mount arguments…>
    local target=$rootfs$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}

# --- 1. the package itself ---------------------------------------------------------------
section "lintian"
lintian_log=$work/lintian.log
lintian_status=0
lintian --fail-on error --info --tag-display-limit 0 "$deb" >"$lintian_log" 2>&1 || lintian_status=$?
grep -v '^N: ' "$lintian_log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian 报告了错误 / lintian reports errors (exit $lintian_status)"
echo "lintian: 没有错误 / no errors ($(grep -c '^W: ' "$lintian_log" || true) warnings)"

section "appstreamcli, desktop-file-validate, run path"
contents=$work/contents
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"
appstreamcli validate --no-net "$contents/usr/share/metainfo/com.corvantine.app.metainfo.xml"
desktop-file-validate "$contents/usr/share/applications/com.corvantine.app.desktop"
runpath=$(readelf -d "$contents/usr/bin/corvantine-desktop" | grep -E 'R(UN)?PATH' || true)
echo "$runpath"
[[ "$runpath" == *'$ORIGIN/../lib/corvantine'* ]] ||
    fail "程序的运行路径找不到 /usr/lib/corvantine / the program's run path misses \$ORIGIN/../lib/corvantine"
[ -f "$contents/usr/lib/corvantine/libCorvantineNative.so" ] || fail "缺少 libCorvantineNative.so"
ls "$contents"/usr/lib/*/obs-plugins/tavq-translation.so >/dev/null || fail "缺少 OBS 模块 / the OBS module is missing"
rm -rf "$contents"

# --- 2. a fresh root ---------------------------------------------------------------------
rm -rf "$rootfs"
if [ -d "$prepared" ]; then
    section "新的根目录（已准备好）/ fresh root made earlier by --prepare-root"
    mv "$prepared" "$rootfs"
elif [ "${CORVANTINE_PACKAGE_TEST_CACHE:-0}" = 1 ] && [ -f "$cache" ]; then
    section "新的根目录（缓存的 debootstrap）/ fresh root from the cached debootstrap"
    mkdir -p "$rootfs"
    tar -C "$rootfs" -xf "$cache"
else
    section "debootstrap --variant=minbase bookworm ($mirror)"
    debootstrap_into "$rootfs"
    if [ "${CORVANTINE_PACKAGE_TEST_CACHE:-0}" = 1 ]; then
        tar -C "$rootfs" -cf "$cache" .
    fi
fi

# The same suites the program was built against: main, updates and security.
cat >"$rootfs/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
# Services of installed packages never start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"
chmod 755 "$rootfs/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"

mount_in_root /proc -t proc proc
mount_in_root /sys -t sysfs sysfs
mount_in_root /dev --rbind /dev
mount --make-rslave "$rootfs/dev"

in_root() { chroot "$rootfs" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }

# --- 3. install the package --------------------------------------------------------------
section "apt-get install ./$(basename "$deb")"
install_started=$SECONDS
cp "$deb" "$rootfs/tmp/"
recommends=--no-install-recommends
[ "${CORVANTINE_PACKAGE_TEST_RECOMMENDS:-0}" = 1 ] && recommends=--install-recommends
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "apt-get update"; }
# dbus gives the program its private session bus (dbus-run-session).
in_root apt-get install -y -q "$recommends" "./tmp/$(basename "$deb")" dbus >>"$work/apt.log" 2>&1 ||
    { tail -n 40 "$work/apt.log"; fail "安装失败 / apt-get install failed"; }
grep -E '^(Setting up corvantine|[0-9]+ upgraded)' "$work/apt.log" || true
echo "install: $((SECONDS - install_started)) s, root: $(du -sh --exclude=proc --exclude=sys --exclude=dev "$rootfs" 2>/dev/null | cut -f1)"
in_root dpkg -s corvantine | grep -E '^(Status|Version|Depends):'
in_root test -x /usr/bin/corvantine-desktop || fail "/usr/bin/corvantine-desktop 不存在"

# --- 4. start the installed program --------------------------------------------------------
section "启动已安装的程序 / starting the installed program under Xvfb"
xvfb_env=$(XDG_RUNTIME_DIR=$work bash scripts/services/xvfb.sh start)
eval "$xvfb_env"
mount_in_root /tmp/.X11-unix --bind /tmp/.X11-unix

in_root useradd --create-home --uid 1000 --shell /bin/sh streamer
in_root install -d -m 700 -o streamer -g streamer /run/user/1000
log_file=$rootfs/home/streamer/corvantine.log
: >"$log_file"
# The program's whole run is bounded: `timeout` ends it after five minutes whatever happens.
timeout 300 chroot --userspec=streamer:streamer "$rootfs" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
    HOME=/home/streamer USER=streamer XDG_RUNTIME_DIR=/run/user/1000 DISPLAY="$DISPLAY" \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 G_MESSAGES_DEBUG=corvantine \
    dbus-run-session -- corvantine-desktop >"$log_file" 2>&1 </dev/null &
program_pid=$!

# Blocks until the line appears, the program ends, or two minutes pass.
answered=0
exec {follow}< <(timeout 120 tail -n +1 --pid="$program_pid" -f "$log_file")
follow_pid=$!
grep -m1 -q 'first snapshot answered' <&"$follow" && answered=1
exec {follow}<&-
kill "$follow_pid" 2>/dev/null || true
if [ "$answered" -ne 1 ]; then
    cat "$log_file"
    fail "程序没有答复控制台的第一次快照 / the console's first snapshot was not answered"
fi
echo "控制台的第一次快照已答复 / the console's first snapshot was answered"

# Closing the console window, as a window manager does for the user, ends the program.
# Only the console window is open at this point; the captions window opens on request.
window=$(timeout 30 xdotool search --sync --onlyvisible --classname '^corvantine-desktop$' | head -n 1)
[ -n "$window" ] || fail "找不到控制台窗口 / the console window is missing"
python3 "$source_root/packaging/test/close_window.py" "$window"
exit_status=0
wait "$program_pid" || exit_status=$?
program_pid=""
[ "$exit_status" -ne 124 ] || fail "关闭窗口后程序没有退出 / the program did not exit after its window closed"
[ "$exit_status" -eq 0 ] || { cat "$log_file"; fail "程序退出状态 / the program exited with $exit_status"; }
echo "程序已退出 / the program exited (status 0)"

section "完成 / package test passed"
