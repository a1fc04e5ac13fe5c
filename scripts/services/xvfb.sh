#!/usr/bin/env bash
# A private X display (Xvfb) for one test run: the gui tests show the program's windows
# on it and press keys with xdotool.
#
#   eval "$(scripts/services/xvfb.sh start)"   # start it, export its variables
#   scripts/services/xvfb.sh stop              # stop it (reads CORVANTINE_XVFB_PID, CORVANTINE_XVFB_DIR)
#
# `start` lets Xvfb choose a free display number, waits until it accepts clients and
# prints `export VAR=value` lines on standard output; progress and errors go to standard
# error.
#
# Exported: DISPLAY, WEBKIT_DISABLE_COMPOSITING_MODE=1 (WebKit draws without GPU
# compositing on Xvfb), CORVANTINE_XVFB_PID, CORVANTINE_XVFB_DIR.
set -euo pipefail

log() { printf '%s\n' "$*" >&2; }

# True when $1 is the process id of a running Xvfb (a stale id may belong to another
# process by now, which must never be signalled).
is_xvfb() {
    [[ "$1" =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = Xvfb ] &&
        [ "$(sed -E 's/.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

start() {
    local parent=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}
    local dir
    dir=$(mktemp -d "$parent/corvantine-xvfb.XXXXXX")
    chmod 700 "$dir"
    # -displayfd: Xvfb picks a free display and writes its number once it listens.
    setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
        3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    local pid=$!
    local i number=""
    for i in $(seq 1 200); do
        number=$(tr -d '[:space:]' <"$dir/display")
        [ -n "$number" ] && break
        is_xvfb "$pid" || break
        sleep 0.05
    done
    if [ -z "$number" ] || ! DISPLAY=:$number timeout 10 xdpyinfo >/dev/null 2>&1; then
        log "Xvfb did not start:"
        cat "$dir/xvfb.log" >&2 || true
        is_xvfb "$pid" && kill -TERM "$pid" 2>/dev/null
        rm -rf "$dir"
        exit 1
    fi
    printf 'export DISPLAY=%q\n' ":$number"
    printf 'export WEBKIT_DISABLE_COMPOSITING_MODE=1\n'
    printf 'export CORVANTINE_XVFB_PID=%q\n' "$pid"
    printf 'export CORVANTINE_XVFB_DIR=%q\n' "$dir"
}

stop() {
    local pid=${CORVANTINE_XVFB_PID:-} dir=${CORVANTINE_XVFB_DIR:-} i
    if [ -n "$pid" ] && is_xvfb "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 50); do
            is_xvfb "$pid" || break
            sleep 0.1
        done
        if is_xvfb "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    case "$dir" in
        */corvantine-xvfb.*) rm -rf "$dir" ;;
    esac
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) log "usage: $0 start | stop"; exit 2 ;;
esac
