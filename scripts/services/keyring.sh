#!/usr/bin/env bash
# A private, unlocked Secret Service (gnome-keyring) for one test run, on the private
# session bus of dbus.sh (which starts first: services start in name order).
#
#   eval "$(scripts/services/dbus.sh start)"
#   eval "$(scripts/services/keyring.sh start)"  # needs DBUS_SESSION_BUS_ADDRESS
#   ctest --test-dir build                       # libsecret reaches it through the bus
#   scripts/services/keyring.sh stop             # reads CORVANTINE_KEYRING_PID, _DIR
#
# `start` runs gnome-keyring-daemon with only its secrets component in a new folder (its
# own HOME and XDG_DATA_HOME, so the user's keyrings are never touched), unlocks a new
# "login" keyring with a throw-away password given on standard input, and prints
# `export VAR=value` lines; progress and errors go to standard error. `stop` ends that
# daemon and removes its folder; without a started keyring it does nothing.
#
# Exported: CORVANTINE_KEYRING_PID, CORVANTINE_KEYRING_DIR.
set -euo pipefail

log() { printf '%s\n' "$*" >&2; }

is_keyring() {
    [[ "$1" =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = gnome-keyring-d ] &&
        [ "$(sed -E 's/.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

# Process id of the owner of org.freedesktop.secrets on the session bus, or nothing (also
# while nobody owns it yet, which is no failure).
owner_pid() {
    timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
        sed -n 's/^ *uint32 \([0-9]*\)$/\1/p' || true
}

start() {
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        log "keyring.sh needs a private session bus (DBUS_SESSION_BUS_ADDRESS; start dbus.sh first)"
        exit 1
    fi
    local parent=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}
    local dir
    dir=$(mktemp -d "$parent/corvantine-keyring.XXXXXX")
    chmod 700 "$dir"
    mkdir -m 700 "$dir/home" "$dir/data" "$dir/runtime"
    # --daemonize returns once the daemon owns its bus name; the password only unlocks the
    # keyring this run creates.
    if ! printf 'corvantine-test' | HOME=$dir/home XDG_DATA_HOME=$dir/data \
        XDG_RUNTIME_DIR=$dir/runtime timeout 30 gnome-keyring-daemon --unlock \
        --components=secrets --daemonize >"$dir/daemon.out" 2>"$dir/daemon.log"; then
        log "gnome-keyring-daemon did not start:"
        cat "$dir/daemon.log" >&2 || true
        rm -rf "$dir"
        exit 1
    fi
    local pid="" i
    # A loaded machine may take a while to register the name.
    for i in $(seq 1 200); do
        pid=$(owner_pid)
        [ -n "$pid" ] && break
        sleep 0.1
    done
    if ! is_keyring "$pid"; then
        log "no gnome-keyring-daemon owns org.freedesktop.secrets on the private bus"
        cat "$dir/daemon.log" >&2 || true
        [ -n "$pid" ] || rm -rf "$dir"
        exit 1
    fi
    printf 'export CORVANTINE_KEYRING_PID=%q\n' "$pid"
    printf 'export CORVANTINE_KEYRING_DIR=%q\n' "$dir"
}

stop() {
    local pid=${CORVANTINE_KEYRING_PID:-} dir=${CORVANTINE_KEYRING_DIR:-} i
    if [ -n "$pid" ] && is_keyring "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 50); do
            is_keyring "$pid" || break
            sleep 0.1
        done
        if is_keyring "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    case "$dir" in
        */corvantine-keyring.*) rm -rf "$dir" ;;
    esac
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) log "usage: $0 start | stop"; exit 2 ;;
esac
