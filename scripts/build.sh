#!/usr/bin/env bash
# Builds Corvantine with a CMake preset: configures the preset's build folder when it has
# not been configured yet, then builds with one job per core.
#
#   bash scripts/build.sh                                  # default preset, into build/
#   bash scripts/build.sh --target runtime_tests           # extra arguments go to `cmake --build`
#   CORVANTINE_PRESET=fuzz bash scripts/build.sh           # the fuzz preset, into build-fuzz/
#
# Presets (CMakePresets.json): default (build/), debug (build-debug/), sanitize
# (build-sanitize/), release (build-release/, no testing seams), fuzz (build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${CORVANTINE_PRESET:-default}
case "$preset" in
    default) dir=build ;;
    debug | sanitize | release | fuzz) dir=build-$preset ;;
    *) echo "未知的构建预设 / unknown preset: $preset (default, debug, sanitize, release, fuzz)" >&2; exit 2 ;;
esac

# Once configured, the build itself re-runs CMake whenever a CMake file changes.
# ccache, when the machine has it, lets several checkouts share compiled objects.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/build.ninja" ]; then
    cmake --preset "$preset" "${launcher[@]}"
fi
cmake --build --preset "$preset" --parallel "$(nproc)" "$@"
