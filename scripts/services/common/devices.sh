# The test devices both private sound servers offer (sourced by pulseaudio.sh and
# pipewire/pipewire.sh; not a service of its own). The module arguments work on both
# servers: property lists in single quotes keep every property, with device.class first,
# since older pipewire-pulse releases keep only the first property of an unquoted list.

SPEAKERS_SINK=corvantine_speakers
VMIC_SINK=corvantine_vmic
VMIC_SOURCE=corvantine_vmic_input
MIC_SOURCE=corvantine_test_mic

# Prints one line per module to load for server folder $1: the module's name, a tab, and
# its arguments as one string. $2, when given, adds properties to the test microphone.
test_device_modules() {
    local dir=$1 mic_properties=${2:+ $2}
    printf '%s\t%s\n' \
        module-null-sink "sink_name=$SPEAKERS_SINK rate=48000 channels=2 sink_properties='device.class=sound device.description=\"Test Speakers\"'" \
        module-null-sink "sink_name=$VMIC_SINK rate=48000 channels=2 sink_properties='device.description=\"枢澜虚拟麦克风\"'" \
        module-remap-source "source_name=$VMIC_SOURCE master=$VMIC_SINK.monitor source_properties='device.description=\"枢澜虚拟麦克风输入\"'" \
        module-pipe-source "source_name=$MIC_SOURCE file=$dir/mic.fifo format=s16le rate=16000 channels=1 source_properties='device.class=sound device.description=\"Test Microphone\"$mic_properties'"
}

# The variables every test server exports, for server folder $1 run by server $2
# (pulseaudio or pipewire).
print_test_exports() {
    local dir=$1 kind=$2
    printf 'export PULSE_SERVER=%q\n' "unix:$dir/native"
    printf 'export PULSE_CLIENTCONFIG=%q\n' "$dir/client.conf"
    printf 'export CORVANTINE_PULSE_DIR=%q\n' "$dir"
    printf 'export CORVANTINE_TEST_SOUND_SERVER=%s\n' "$kind"
    printf 'export CORVANTINE_TEST_SPEAKERS_SINK=%q\n' "$SPEAKERS_SINK"
    printf 'export CORVANTINE_TEST_VMIC_SINK=%q\n' "$VMIC_SINK"
    printf 'export CORVANTINE_TEST_VMIC_SOURCE=%q\n' "$VMIC_SOURCE"
    printf 'export CORVANTINE_TEST_MIC_SOURCE=%q\n' "$MIC_SOURCE"
    printf 'export CORVANTINE_TEST_MIC_FIFO=%q\n' "$dir/mic.fifo"
}

# The end of both server scripts: `stop [DIR]` stops the server of DIR (else of
# $CORVANTINE_PULSE_DIR, whose folder is then removed) with the script's own stop_dir;
# `start [DIR]` runs its start. Call as: service_main "$@".
service_main() {
    local script
    script=$(basename "$0")
    case "${1:-}" in
        start) shift; start "$@" ;;
        stop)
            shift
            local dir=${1:-${CORVANTINE_PULSE_DIR:-}}
            if [ -z "$dir" ]; then
                printf '%s\n' "$script stop: no server folder (give one or set CORVANTINE_PULSE_DIR)" >&2
                exit 1
            fi
            stop_dir "$dir"
            if [ -z "${1:-}" ]; then
                rm -rf "$dir"
            fi
            ;;
        *) printf '%s\n' "usage: $0 start [DIR] | stop [DIR]" >&2; exit 2 ;;
    esac
}
