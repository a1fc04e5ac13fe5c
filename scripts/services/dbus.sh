#!/usr/bin/env bash
# A private D-Bus session bus for one test run.
#
#   eval "$(scripts/services/dbus.sh start)"   # start it, export its variables
#   ctest --test-dir build                     # tests reach it through DBUS_SESSION_BUS_ADDRESS
#   scripts/services/dbus.sh stop              # stop it (reads CORVANTINE_DBUS_PID, CORVANTINE_DBUS_DIR)
#
# `start` starts a session bus daemon listening on a socket in a new folder (under
# $XDG_RUNTIME_DIR when set, else the temporary folder) and prints `export VAR=value`
# lines on standard output; progress and errors go to standard error. `stop` stops that
# daemon and removes its folder; without a started bus it does nothing.
#
# Exported: DBUS_SESSION_BUS_ADDRESS, CORVANTINE_DBUS_PID, CORVANTINE_DBUS_DIR.
set -euo pipefail

log() { printf '%s\n' "$*" >&2; }

# True when $1 is the process id of a running dbus-daemon: a stale id may by now belong to
# another process, which must never be signalled. A daemon that has exited but is not yet
# reaped (a zombie) no longer counts.
is_bus() {
    [[ "$1" =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = dbus-daemon ] &&
        [ "$(sed -E 's/.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

start() {
    local parent=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}
    local dir
    dir=$(mktemp -d "$parent/corvantine-dbus.XXXXXX")
    chmod 700 "$dir"
    # --fork returns once the daemon listens, after it has written its address and
    # process id; the daemon itself keeps none of our output open.
    if ! dbus-daemon --session --fork --nopidfile --nosyslog \
        --address="unix:path=$dir/bus" --print-address=1 --print-pid=1 \
        </dev/null >"$dir/daemon.out" 2>"$dir/daemon.log"; then
        log "dbus-daemon did not start:"
        cat "$dir/daemon.log" >&2 || true
        rm -rf "$dir"
        exit 1
    fi
    local address pid
    address=$(sed -n 1p "$dir/daemon.out")
    pid=$(sed -n 2p "$dir/daemon.out")
    if [ -z "$address" ] || ! is_bus "$pid"; then
        log "dbus-daemon gave no usable address or process id: $(cat "$dir/daemon.out")"
        rm -rf "$dir"
        exit 1
    fi
    if ! DBUS_SESSION_BUS_ADDRESS=$address timeout 10 dbus-send --session --print-reply \
        --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null; then
        log "the private session bus does not answer"
        kill -TERM "$pid" 2>/dev/null || true
        rm -rf "$dir"
        exit 1
    fi
    printf 'export DBUS_SESSION_BUS_ADDRESS=%q\n' "$address"
    printf 'export CORVANTINE_DBUS_PID=%q\n' "$pid"
    printf 'export CORVANTINE_DBUS_DIR=%q\n' "$dir"
}

stop() {
    local pid=${CORVANTINE_DBUS_PID:-} dir=${CORVANTINE_DBUS_DIR:-} i
    if [ -n "$pid" ] && is_bus "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 50); do
            is_bus "$pid" || break
            sleep 0.1
        done
        if is_bus "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    # Only a folder this script made is removed.
    case "$dir" in
        */corvantine-dbus.*) rm -rf "$dir" ;;
    esac
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) log "usage: $0 start | stop"; exit 2 ;;
esac
