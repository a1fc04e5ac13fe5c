#!/usr/bin/env bash
# The whole check, as CI runs it (.ci/run): installs the packages, builds the default
# and fuzz presets, starts the private test services, fuzzes the command entry
# point, runs every ctest label, stops the services (also on failure or interruption) and
# exits non-zero when anything failed. ctest's summary closes the output.
#
# Test services: every scripts/services/<name>.sh answers `start` (starts a private
# instance for this run and prints `export VAR=value` lines on standard output, which
# are applied here) and `stop` (run with those variables set). They start in name order
# and stop in reverse.
#
# Tests run with fresh private XDG folders (0700) and without the caller's display,
# session bus, sound server or TAVQ_* settings, so they never touch the user's own.
#
# CORVANTINE_FUZZ_SECONDS sets the fuzzing time (default 30; 0 skips fuzzing).
#
# CORVANTINE_PACKAGE_RUN=0 skips the Debian package: by default the release preset is
# built and packaged (scripts/package.sh), then the package is checked and installed
# into a fresh Debian 12 root where the installed program starts (scripts/package-test.sh).
#
# After the usual run, a second pass runs the integration and e2e tests against a private
# PipeWire (pipewire-pulse), as most desktops have; CORVANTINE_PIPEWIRE_RUN=0 leaves it out.
# Its failures decide the result as the first pass's do; CORVANTINE_PIPEWIRE_STRICT=0 makes
# them advisory (reported only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fuzz_seconds=${CORVANTINE_FUZZ_SECONDS:-30}

section() { printf '\n== %s ==  [%ds]\n' "$*" "$SECONDS"; }

section "安装软件包 / installing packages"
bash scripts/install-deps.sh

# The package test's fresh Debian root is made in the background meanwhile: debootstrap
# waits on the network and the disk far more than on the processor.
prepare_pid=""
if [ "${CORVANTINE_PACKAGE_RUN:-1}" = 1 ]; then
    mkdir -p build-release/package-test
    bash scripts/package-test.sh --prepare-root >build-release/package-test/prepare.log 2>&1 </dev/null &
    prepare_pid=$!
    trap '[ -z "$prepare_pid" ] || kill "$prepare_pid" 2>/dev/null || true' EXIT
fi

section "构建 / building (default preset)"
bash scripts/build.sh

if [ "$fuzz_seconds" -gt 0 ]; then
    # The whole project with clang and the sanitizers, as well as the fuzz target.
    section "构建模糊测试预设 / building the fuzz preset (clang, sanitizers)"
    CORVANTINE_PRESET=fuzz bash scripts/build.sh
fi

# --- the Debian package -----------------------------------------------------------------
# Built from the release preset (no testing seams), checked with lintian and appstreamcli,
# installed with apt-get into a fresh debootstrap root, where the installed program starts
# under its own Xvfb until the console's first snapshot is answered. It runs before the
# test services: it needs none of them and starts its own display.
package_status=0
package_note="跳过 / skipped (CORVANTINE_PACKAGE_RUN=0)"
if [ "${CORVANTINE_PACKAGE_RUN:-1}" = 1 ]; then
    section "软件包 / building the Debian package (release preset, cpack)"
    package_started=$SECONDS
    package_log=$root/build/package-last.log
    deb=""
    if deb=$(bash scripts/package.sh 2> >(tee "$package_log" >&2) | tail -n 1) && [ -f "$deb" ]; then
        section "软件包测试 / checking and installing the package in a fresh root"
        # Without a prepared root (its debootstrap failed), the test makes its own.
        wait "$prepare_pid" || echo "准备根目录失败 / preparing the root failed: $(tail -n 5 build-release/package-test/prepare.log)"
        prepare_pid=""
        bash scripts/package-test.sh "$deb" 2>&1 | tee -a "$package_log" || package_status=$?
    else
        package_status=1
    fi
    if [ "$package_status" -eq 0 ]; then
        package_note="通过 / passed: $(basename "$deb") ($((SECONDS - package_started)) s)"
    else
        package_note="失败 / FAILED ($((SECONDS - package_started)) s): see $package_log"
    fi
fi

# --- private environment --------------------------------------------------------------
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER PULSE_CLIENTCONFIG
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep '^TAVQ_' || true)

# Fresh private XDG folders for one pass of the tests, in a new $run_dir.
make_run_dir() {
    local d
    run_dir=$(mktemp -d "${TMPDIR:-/tmp}/corvantine-test.XXXXXX")
    chmod 700 "$run_dir"
    for d in config data cache state runtime; do
        mkdir -m 700 "$run_dir/$d"
    done
    export XDG_CONFIG_HOME=$run_dir/config XDG_DATA_HOME=$run_dir/data XDG_CACHE_HOME=$run_dir/cache
    export XDG_STATE_HOME=$run_dir/state XDG_RUNTIME_DIR=$run_dir/runtime
    export CORVANTINE_TEST_RUN_DIR=$run_dir
}
make_run_dir

started=()
stop_services() {
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        bash "${started[i]}" stop >&2 ||
            echo "警告：停止 $(basename "${started[i]}") 失败 / warning: stopping it failed" >&2
    done
    started=()
    rm -rf "$run_dir"
}
trap stop_services EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- services -------------------------------------------------------------------------
section "启动测试服务 / starting the test services"
mapfile -t services < <(printf '%s\n' scripts/services/*.sh | LC_ALL=C sort)
# Starts every service and applies the variables each prints; exits when one fails.
start_services() {
    local svc name line
    for svc in "${services[@]}"; do
        [ -f "$svc" ] || continue
        name=$(basename "$svc" .sh)
        echo "-- $name"
        # Listed before it starts, so that a half-started service is stopped too. The
        # output goes to a file: a daemon that kept a pipe open would otherwise hang this
        # script.
        started+=("$svc")
        if ! timeout 120 bash "$svc" start >"$run_dir/$name.env"; then
            echo "测试服务 $name 未能启动 / the test service $name did not start" >&2
            exit 1
        fi
        while IFS= read -r line; do
            if [[ "$line" =~ ^export\ [A-Za-z_][A-Za-z0-9_]*= ]]; then
                eval "$line"
            elif [ -n "$line" ]; then
                echo "忽略 $name 的输出 / ignored output of $name: $line" >&2
            fi
        done <"$run_dir/$name.env"
    done
}
start_services

# --- fuzzing --------------------------------------------------------------------------
fuzz_status=0
fuzz_note=""
if [ "$fuzz_seconds" -gt 0 ]; then
    section "模糊测试 / fuzzing corvantine_command for ${fuzz_seconds}s"
    fuzzer=build-fuzz/CorvantineNative/fuzz/command_fuzzer
    fuzz_log=$root/build-fuzz/command_fuzzer.log
    artifacts=$root/build-fuzz/fuzz-artifacts
    mkdir -p "$artifacts" "$run_dir/fuzz-corpus" "$run_dir/fuzz-config"
    symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
    [ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
    # New inputs go to the scratch folder (listed first); the seed corpus is only read.
    # The fuzzer saves what it chooses into a settings folder of its own, apart from the
    # one the tests use.
    XDG_CONFIG_HOME=$run_dir/fuzz-config UBSAN_OPTIONS=print_stacktrace=1 \
        timeout $((fuzz_seconds + 300)) "$fuzzer" \
        -max_total_time="$fuzz_seconds" -timeout=25 -print_final_stats=1 \
        -dict=CorvantineNative/fuzz/CommandFuzzer.dict -artifact_prefix="$artifacts/" \
        "$run_dir/fuzz-corpus" CorvantineNative/fuzz/corpus \
        </dev/null >"$fuzz_log" 2>&1 || fuzz_status=$?
    if [ "$fuzz_status" -eq 0 ]; then
        grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' "$fuzz_log" || true
        fuzz_note="模糊测试：${fuzz_seconds} 秒内没有发现问题 / fuzzing: no findings in ${fuzz_seconds}s ($(grep -oE '^Done [0-9]+ runs' "$fuzz_log" | grep -oE '[0-9]+' || echo '?') runs)"
    else
        tail -n 80 "$fuzz_log"
        fuzz_note="模糊测试发现问题（退出码 $fuzz_status）/ fuzzing found a problem (exit $fuzz_status): see $fuzz_log and $artifacts/"
    fi
    echo "$fuzz_note"

    # The parsers of outside input, a few seconds each: tavq_lib's (src/fuzz/), the desktop
    # program's (the sign-in callback line, a cloning sample's WAV header), our OBS module's
    # frame reader and the native library's Apertium readers (answers, installed mode files).
    for entry in src/fuzz/minimax_event_fuzzer:src/fuzz/corpus/minimax_events \
        src/fuzz/app_config_fuzzer:src/fuzz/corpus/app_config \
        src/fuzz/fun_asr_event_fuzzer:src/fuzz/corpus/fun_asr_events \
        desktop/fuzz/browser_callback_fuzzer:desktop/fuzz/corpus/browser_callback \
        desktop/fuzz/wav_header_fuzzer:desktop/fuzz/corpus/wav_header \
        obs-plugin/fuzz/frame_reader_fuzzer:obs-plugin/fuzz/corpus/frame_reader \
        CorvantineNative/fuzz/apertium_stream_fuzzer:CorvantineNative/fuzz/corpus_apertium_stream \
        CorvantineNative/fuzz/mode_file_fuzzer:CorvantineNative/fuzz/corpus_mode_file; do
        target=${entry%%:*} corpus=${entry#*:}
        fuzzer=${target##*/}
        mkdir -p "$run_dir/$fuzzer-corpus"
        status=0
        UBSAN_OPTIONS=print_stacktrace=1 timeout 300 "build-fuzz/$target" \
            -max_total_time=5 -timeout=25 -artifact_prefix="$artifacts/" \
            "$run_dir/$fuzzer-corpus" "$corpus" </dev/null >"$root/build-fuzz/$fuzzer.log" 2>&1 ||
            status=$?
        if [ "$status" -ne 0 ]; then
            tail -n 60 "$root/build-fuzz/$fuzzer.log"
            fuzz_status=$status
            fuzz_note="$fuzz_note; $fuzzer 发现问题 / found a problem (exit $status): see build-fuzz/$fuzzer.log"
        else
            echo "$fuzzer: $(grep -oE '^Done [0-9]+ runs' "$root/build-fuzz/$fuzzer.log" || echo 'done')"
        fi
    done
fi

# --- tests ----------------------------------------------------------------------------
section "测试 / ctest, all labels"
ctest_log=$root/build/ctest-last.log
ctest_status=0
ctest --test-dir build --output-on-failure --no-tests=error </dev/null 2>&1 | tee "$ctest_log" ||
    ctest_status=$?

section "停止测试服务 / stopping the test services"
stop_services
trap - EXIT

# --- result ---------------------------------------------------------------------------
section "结果 / result"
echo "软件包 / Debian package: $package_note"
[ -n "$fuzz_note" ] && echo "$fuzz_note"
# ctest's own summary once more, so that it closes the output.
if grep -qE '^[0-9]+% tests passed' "$ctest_log"; then
    sed -n '/^[0-9]*% tests passed/,$p' "$ctest_log"
else
    tail -n 20 "$ctest_log"
fi
pulseaudio_totals=$(grep -E '^[0-9]+% tests passed' "$ctest_log" || echo "ctest 没有给出结果 / no ctest summary")

# --- the sound-server tests again, on PipeWire -------------------------------------------
# Most desktops run PipeWire with its PulseAudio server (pipewire-pulse), so the
# integration and e2e tests run a second time against a private PipeWire: the services
# start again with fresh private folders and CORVANTINE_SOUND_SERVER=pipewire, which makes
# scripts/services/pulseaudio.sh start PipeWire, for the run's server and for the servers
# tests start of their own. CORVANTINE_PIPEWIRE_RUN=0 leaves this pass out.
pipewire_status=0
pipewire_totals="跳过 / skipped (CORVANTINE_PIPEWIRE_RUN=0)"
if [ "${CORVANTINE_PIPEWIRE_RUN:-1}" != 0 ]; then
    section "PipeWire：集成与端到端测试 / integration and e2e tests on PipeWire"
    pipewire_started=$SECONDS
    export CORVANTINE_SOUND_SERVER=pipewire
    unset PULSE_SERVER PULSE_CLIENTCONFIG DBUS_SESSION_BUS_ADDRESS
    while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep '^CORVANTINE_TEST_' || true)
    make_run_dir
    started=()
    trap stop_services EXIT
    start_services
    pipewire_log=$root/build/ctest-pipewire-last.log
    ctest --test-dir build --output-on-failure --no-tests=error -L '^(integration|e2e)$' </dev/null 2>&1 |
        tee "$pipewire_log" || pipewire_status=$?
    stop_services
    trap - EXIT
    pipewire_totals=$(grep -E '^[0-9]+% tests passed' "$pipewire_log" || echo "ctest 没有给出结果 / no ctest summary")
    pipewire_totals="$pipewire_totals ($((SECONDS - pipewire_started)) s)"
    if [ "$pipewire_status" -ne 0 ]; then
        sed -n '/^The following tests FAILED/,$p' "$pipewire_log"
    fi
fi

section "两种声音服务的结果 / totals on both sound servers"
echo "PulseAudio（全部测试 / every test）: $pulseaudio_totals"
echo "PipeWire（集成与端到端 / integration and e2e）: $pipewire_totals"
echo "软件包 / Debian package: $package_note"
if [ "${CORVANTINE_PIPEWIRE_STRICT:-1}" = 0 ] && [ "$pipewire_status" -ne 0 ]; then
    echo "PipeWire 的失败只作报告（CORVANTINE_PIPEWIRE_STRICT=0）/ PipeWire failures are reported only"
    pipewire_status=0
fi
if [ "$ctest_status" -ne 0 ] || [ "$fuzz_status" -ne 0 ] || [ "$pipewire_status" -ne 0 ] ||
    [ "$package_status" -ne 0 ]; then
    exit 1
fi
