#!/usr/bin/env bash
# Builds the Debian package "corvantine" from the release preset (build-release/: no
# testing seams, tests or benchmarks) with CPack, and prints the .deb's path as the last
# line of its output.
#
#   bash scripts/package.sh            # → build-release/package/corvantine_<version>_<arch>.deb
#
# Install it with: sudo apt-get install ./build-release/package/corvantine_*.deb
# scripts/package-test.sh checks it (lintian, appstreamcli) and installs it into a fresh root.
set -euo pipefail
cd "$(dirname "$0")/.."

section() { printf '\n== %s ==  [%ds]\n' "$*" "$SECONDS" >&2; }

# Configuring every time applies the preset's settings (the /usr prefix among them) to
# a build folder configured earlier; an unchanged configuration costs a few seconds.
section "配置 / configuring the release preset"
cmake --preset release >&2

section "构建 / building the release preset"
cmake --build --preset release --parallel "$(nproc)" >&2

section "打包 / cpack"
rm -rf build-release/package
(cd build-release && cpack --config CPackConfig.cmake) >&2

debs=(build-release/package/corvantine_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "打包失败：没有生成 .deb / cpack made no .deb" >&2
    exit 1
fi
section "完成 / done: $(du -h "${debs[0]}" | cut -f1)"
realpath "${debs[0]}"
