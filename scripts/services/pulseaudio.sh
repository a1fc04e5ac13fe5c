#!/usr/bin/env bash
# A private PulseAudio sound server for one test run.
#
#   eval "$(scripts/services/pulseaudio.sh start)"   # start it, export its variables
#   ctest --test-dir build -L integration            # tests connect through PULSE_SERVER
#   scripts/services/pulseaudio.sh stop              # stop it (reads CORVANTINE_PULSE_DIR)
#
# `start [DIR]` starts the server in DIR (a new temporary folder when not given; an
# existing folder is reused, so a test can stop a server and start it again at the same
# socket) and prints `export VAR=value` lines on standard output; progress and errors go
# to standard error. `stop [DIR]` stops the server of DIR (default: $CORVANTINE_PULSE_DIR)
# and removes the folder unless DIR was given explicitly.
#
# The server uses nothing of the machine's own sound setup: no default configuration
# (-n), its own runtime, state and socket paths, no hardware, and clients that never
# spawn a server of their own. It runs as root too (it warns, but runs).
#
# What it offers (the first four are common/devices.sh, which pipewire/pipewire.sh loads too):
#   corvantine_speakers        a null sink standing in for the speakers, hardware-like
#                              (device.class=sound), so it is an output but no virtual
#                              microphone
#   corvantine_vmic            the virtual microphone's null sink (device.class=abstract):
#                              what the program plays into
#   corvantine_vmic_input      a remap source on corvantine_vmic's monitor: what meeting
#                              programs record from
#   corvantine_test_mic        a FIFO-fed pipe source with device.class=sound (a
#                              hardware-like microphone): 16 kHz mono s16le written to
#                              $CORVANTINE_TEST_MIC_FIFO
#   corvantine_silence         a null source feeding a silent loopback into each null
#                              sink: an idle null sink clocks in 2-second blocks, which
#                              would start new streams up to 2 s late
#
# Exported: PULSE_SERVER, PULSE_CLIENTCONFIG, CORVANTINE_PULSE_DIR,
# CORVANTINE_TEST_SOUND_SERVER (pulseaudio), CORVANTINE_TEST_SPEAKERS_SINK,
# CORVANTINE_TEST_VMIC_SINK, CORVANTINE_TEST_VMIC_SOURCE, CORVANTINE_TEST_MIC_SOURCE,
# CORVANTINE_TEST_MIC_FIFO.
#
# CORVANTINE_SOUND_SERVER picks the server: pulseaudio (the default) or pipewire, which
# hands `start` to pipewire/pipewire.sh (PipeWire with pipewire-pulse, the same devices
# and variables). Tests that start servers of their own go through this script too, so
# the variable picks their server as well. `stop` goes by what runs in the folder.
set -euo pipefail

pipewire_script="$(dirname "$0")/pipewire/pipewire.sh"
case "${1:-}:${CORVANTINE_SOUND_SERVER:-pulseaudio}" in
    start:pipewire) exec bash "$pipewire_script" "$@" ;;
    start:pulseaudio | stop:*) ;;
    start:*) printf 'CORVANTINE_SOUND_SERVER must be pulseaudio or pipewire, not %s\n' "$CORVANTINE_SOUND_SERVER" >&2; exit 2 ;;
esac
if [ "${1:-}" = stop ] && [ -d "${2:-${CORVANTINE_PULSE_DIR:-/nonexistent}}/config/pipewire" ]; then
    exec bash "$pipewire_script" "$@"
fi

# shellcheck source=common/devices.sh
source "$(dirname "$0")/common/devices.sh"
SILENCE_SOURCE=corvantine_silence

log() { printf '%s\n' "$*" >&2; }

ready() {
    # pactl waits for its connection only briefly; a missing socket fails at once.
    PULSE_SERVER="unix:$1/native" PULSE_CLIENTCONFIG="$1/client.conf" \
        timeout 5 pactl info >/dev/null 2>&1
}

write_config() {
    local dir=$1
    cat >"$dir/client.conf" <<CONF
autospawn = no
CONF
    # .fail: any line that fails stops the server instead of leaving it half set up.
    cat >"$dir/default.pa" <<CONF
.fail
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
$(test_device_modules "$dir" | sed 's/^\([^\t]*\)\t/load-module \1 /')
load-module module-null-source source_name=$SILENCE_SOURCE rate=48000 channels=2 description=Silence
load-module module-loopback source=$SILENCE_SOURCE sink=$SPEAKERS_SINK latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-loopback source=$SILENCE_SOURCE sink=$VMIC_SINK latency_msec=20 source_dont_move=true sink_dont_move=true
set-default-sink $SPEAKERS_SINK
set-default-source $MIC_SOURCE
CONF
}

start() {
    local dir=${1:-}
    if [ -z "$dir" ]; then
        local base=${TMPDIR:-/tmp}
        # A unix socket path holds at most 107 bytes.
        [ "${#base}" -le 60 ] || base=/tmp
        dir=$(mktemp -d "$base/corvantine-pulse.XXXXXX")
    fi
    mkdir -p "$dir/runtime" "$dir/state"
    chmod 700 "$dir" "$dir/runtime" "$dir/state"
    # module-pipe-source makes the FIFO itself and refuses one that exists.
    write_config "$dir"
    if ready "$dir"; then
        log "PulseAudio already runs in $dir"
    else
        rm -f "$dir/native" "$dir/mic.fifo"
        # The server runs in the background with its own runtime and state folders; its
        # output goes to a log beside them.
        # No session bus either: the server publishes itself there, and the run's
        # private bus is none of its business.
        PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" \
            XDG_CONFIG_HOME="$dir/state" HOME="$dir/state" \
            setsid env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY pulseaudio -n -F "$dir/default.pa" --daemonize=no --system=false \
            --exit-idle-time=-1 --use-pid-file=false --disallow-module-loading=no \
            --log-target=file:"$dir/server.log" --log-level=notice >/dev/null 2>&1 </dev/null &
        echo $! >"$dir/server.pid"
        local i
        for i in $(seq 1 100); do
            if ready "$dir"; then break; fi
            if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
                log "PulseAudio did not start; its log:"
                cat "$dir/server.log" >&2 || true
                exit 1
            fi
            sleep 0.1
        done
        if ! ready "$dir"; then
            log "PulseAudio did not answer within 10 s; its log:"
            cat "$dir/server.log" >&2 || true
            stop_dir "$dir"
            exit 1
        fi
    fi
    print_test_exports "$dir" pulseaudio
}

stop_dir() {
    local dir=$1 pid i
    [ -f "$dir/server.pid" ] || return 0
    pid=$(cat "$dir/server.pid")
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/server.pid" "$dir/native"
}

service_main "$@"
