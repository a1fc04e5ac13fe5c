#!/usr/bin/env bash
# Installs what Corvantine needs (scripts/install-deps.sh), builds it (scripts/build.sh)
# and runs the desktop program, build/desktop/corvantine-desktop, in the graphical
# session. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

desktop=build/desktop/corvantine-desktop
if [ ! -x "$desktop" ]; then
    echo "构建完成，但没有找到桌面程序 $desktop。" >&2
    echo "The build finished, but the desktop program $desktop is missing." >&2
    exit 1
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "没有图形显示（DISPLAY 与 WAYLAND_DISPLAY 均未设置），桌面程序需要在图形桌面中运行。" >&2
    echo "No graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); the desktop program needs one." >&2
fi
exec "$desktop" "$@"
