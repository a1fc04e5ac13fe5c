#!/usr/bin/env bash
# A private PipeWire sound server for one test run: pipewire, wireplumber and
# pipewire-pulse (PipeWire's PulseAudio protocol server), as most desktops run them.
#
#   eval "$(bash scripts/services/pipewire/pipewire.sh start)"   # start it, export its variables
#   ctest --test-dir build -L integration                        # tests connect through PULSE_SERVER
#   bash scripts/services/pipewire/pipewire.sh stop              # stop it (reads CORVANTINE_PULSE_DIR)
#
# scripts/services/pulseaudio.sh runs this script when CORVANTINE_SOUND_SERVER=pipewire,
# so that the run's sound server and the servers tests start of their own are PipeWire.
#
# `start [DIR]` and `stop [DIR]` work as in pulseaudio.sh: the server runs in DIR (a new
# temporary folder when not given; an existing folder is reused, so a test can stop a
# server and start it again at the same socket), `start` prints `export VAR=value` lines
# on standard output, progress and errors go to standard error. DIR/server.pid holds the
# process id of pipewire-pulse, the process clients talk to; killing it is a server
# crash, and the next `start` brings the whole server up again.
#
# The server uses nothing of the machine's own sound setup: its own runtime, config and
# state folders, no hardware (WirePlumber's ALSA, Bluetooth and camera monitors are off)
# and the PulseAudio socket at DIR/native. It talks to the session bus it is given (the
# run's private one), never to the user's.
#
# The devices are those of pulseaudio.sh (common/devices.sh), loaded through pactl (the same module
# arguments work on both servers): corvantine_speakers, corvantine_vmic with the remap
# source corvantine_vmic_input on its monitor, and the FIFO-fed test microphone
# corvantine_test_mic. PipeWire needs no silent loopbacks: its idle null sinks start new
# streams at once. The graph runs at 16 kHz (see write_config). pipewire-pulse reads the
# FIFO only while something records the test microphone, so writers must not block on it.
# The pipe source cannot drive the graph: it follows corvantine-test-mic-clock, a driver
# of its own (see write_config), and never the sinks, whose streams come and go.
#
# Exported: the variables of pulseaudio.sh (PULSE_SERVER, PULSE_CLIENTCONFIG,
# CORVANTINE_PULSE_DIR, CORVANTINE_TEST_SPEAKERS_SINK, CORVANTINE_TEST_VMIC_SINK,
# CORVANTINE_TEST_VMIC_SOURCE, CORVANTINE_TEST_MIC_SOURCE, CORVANTINE_TEST_MIC_FIFO) and
# CORVANTINE_TEST_SOUND_SERVER=pipewire.
set -euo pipefail

# shellcheck source=../common/devices.sh
source "$(dirname "$0")/../common/devices.sh"

log() { printf '%s\n' "$*" >&2; }

MIC_CLOCK_DRIVER=corvantine-test-mic-clock
MIC_NODE_GROUP=corvantine.test-mic

client() {
    local dir=$1
    shift
    PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" timeout 5 "$@"
}

ready() { client "$1" pactl info >/dev/null 2>&1; }

# True when the pid in file $1 is a running process named $2 (a stale id may by now
# belong to another process, which must never be signalled).
alive() {
    local pid
    pid=$(cat "$1" 2>/dev/null) || return 1
    [[ "$pid" =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] &&
        [ "$(sed -E 's/.*\) ([A-Za-z]).*/\1/' "/proc/$pid/stat" 2>/dev/null)" != Z ]
}

write_config() {
    local dir=$1
    mkdir -p "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d" \
        "$dir/config/pipewire/pipewire-pulse.conf.d"
    cat >"$dir/client.conf" <<CONF
autospawn = no
CONF
    cat >"$dir/config/wireplumber/main.lua.d/51-corvantine-no-hardware.lua" <<'CONF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
CONF
    cat >"$dir/config/wireplumber/bluetooth.lua.d/51-corvantine-no-hardware.lua" <<'CONF'
bluez_monitor.enabled = false
CONF
    # The graph runs at the test microphone's 16 kHz, the rate the program records at:
    # at PipeWire's usual 48 kHz the FIFO's sound would be converted twice (up into the
    # graph, down into the recording), which no real microphone is, and the recognizer
    # then hears a slightly different sentence on every run. At 16 kHz the recording is
    # what was written, sample for sample, as on PulseAudio.
    mkdir -p "$dir/config/pipewire/pipewire.conf.d"
    cat >"$dir/config/pipewire/pipewire.conf.d/50-corvantine-rate.conf" <<'CONF'
context.properties = {
    default.clock.rate = 16000
}
CONF
    # The test microphone's clock: a driver of its own in the microphone's node group, as
    # a sound card is the driver of its microphone. Without it the FIFO source, which
    # cannot drive, follows whichever sink happens to run, and is moved to another one
    # whenever a stream starts or ends elsewhere; PipeWire 0.3.65's pipe source can then
    # stop reading its FIFO for good (the recording gets silence until the module is
    # loaded anew). The highest driver priority keeps the microphone with this clock
    # even while it is linked to a sink's group.
    cat >"$dir/config/pipewire/pipewire.conf.d/50-corvantine-mic-clock.conf" <<CONF
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = $MIC_CLOCK_DRIVER
            node.group      = $MIC_NODE_GROUP
            priority.driver = 30000
        }
    }
]
CONF
    cat >"$dir/config/pipewire/pipewire-pulse.conf.d/50-corvantine-socket.conf" <<CONF
pulse.properties = {
    server.address = [ "unix:$dir/native" ]
}
CONF
}

# Starts `$2…` in the background as process `$1` of the server, with the server's own
# folders; its output goes to DIR/$1.log.
launch() {
    local dir=$1 name=$2
    shift 2
    XDG_RUNTIME_DIR="$dir/run" PIPEWIRE_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
        XDG_STATE_HOME="$dir/state" HOME="$dir/state" PULSE_RUNTIME_PATH="$dir/run/pulse" \
        setsid env -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER -u PIPEWIRE_REMOTE "$@" \
        >"$dir/$name.log" 2>&1 </dev/null &
    echo $! >"$dir/$name.pid"
}

# Waits up to $2 tenths of a second for command `$3…` to succeed.
await() {
    local what=$1 tenths=$2 i
    shift 2
    for i in $(seq 1 "$tenths"); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    log "$what"
    return 1
}

load_devices() {
    local dir=$1 module arguments
    while IFS=$'\t' read -r module arguments; do
        client "$dir" pactl load-module "$module" "$arguments" >/dev/null || return 1
    # The microphone joins its clock's group (see write_config) and asks for 4 ms cycles,
    # the cycles it ran at while it followed the sinks: the recording is then cut into
    # the same fragments as before, and the on-device recognizer, which is sensitive to
    # where an utterance's first fragment starts, hears the test sentences as it did.
    done < <(test_device_modules "$dir" "node.group=$MIC_NODE_GROUP node.latency=64/16000")
}

defaults_set() {
    local info
    info=$(client "$1" pactl info 2>/dev/null) || return 1
    grep -qx "Default Sink: $SPEAKERS_SINK" <<<"$info" && grep -qx "Default Source: $MIC_SOURCE" <<<"$info"
}

set_defaults() {
    # The defaults live in WirePlumber's metadata, which may still be on its way.
    client "$1" pactl set-default-sink $SPEAKERS_SINK >/dev/null 2>&1 &&
        client "$1" pactl set-default-source $MIC_SOURCE >/dev/null 2>&1 && defaults_set "$1"
}

fail_start() {
    local dir=$1 message=$2 name
    log "$message; the server's logs:"
    for name in pipewire wireplumber pipewire-pulse; do
        log "--- $name"
        tail -n 20 "$dir/$name.log" >&2 2>/dev/null || true
    done
    stop_dir "$dir"
    exit 1
}

start() {
    local dir=${1:-}
    if [ -z "$dir" ]; then
        local base=${TMPDIR:-/tmp}
        # A unix socket path holds at most 107 bytes.
        [ "${#base}" -le 60 ] || base=/tmp
        dir=$(mktemp -d "$base/corvantine-pipewire.XXXXXX")
    fi
    mkdir -p "$dir/run" "$dir/state" "$dir/config"
    chmod 700 "$dir" "$dir/run" "$dir/state" "$dir/config"
    write_config "$dir"
    if ready "$dir"; then
        log "PipeWire already runs in $dir"
    else
        # What is left of a stopped or crashed server goes first: the devices belong to
        # pipewire-pulse and are made anew with it.
        stop_dir "$dir"
        rm -f "$dir/native" "$dir/mic.fifo"
        command -v pipewire-pulse >/dev/null || fail_start "$dir" "pipewire-pulse is not installed"
        launch "$dir" pipewire pipewire
        await "pipewire did not open its socket within 10 s" 100 test -S "$dir/run/pipewire-0" ||
            fail_start "$dir" "PipeWire did not start"
        launch "$dir" wireplumber wireplumber
        launch "$dir" pipewire-pulse pipewire-pulse
        cp "$dir/pipewire-pulse.pid" "$dir/server.pid"
        await "pipewire-pulse did not answer within 10 s" 100 ready "$dir" ||
            fail_start "$dir" "pipewire-pulse did not start"
        load_devices "$dir" || fail_start "$dir" "the test devices could not be loaded"
        await "WirePlumber did not take the default devices within 10 s" 100 set_defaults "$dir" ||
            fail_start "$dir" "WirePlumber did not start"
    fi
    print_test_exports "$dir" pipewire
}

# Stops the server's processes in DIR, pipewire-pulse first.
stop_dir() {
    local dir=$1 name pid i
    for name in pipewire-pulse wireplumber pipewire; do
        if alive "$dir/$name.pid" "$name"; then
            pid=$(cat "$dir/$name.pid")
            kill -TERM "$pid" 2>/dev/null || true
            for i in $(seq 1 50); do
                alive "$dir/$name.pid" "$name" || break
                sleep 0.1
            done
            if alive "$dir/$name.pid" "$name"; then kill -KILL "$pid" 2>/dev/null || true; fi
        fi
        rm -f "$dir/$name.pid"
    done
    rm -f "$dir/server.pid" "$dir/native"
}

service_main "$@"
