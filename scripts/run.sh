#!/usr/bin/env bash
# Installs what Corvantine needs, builds it and runs it.
#
# Until the desktop program exists this runs a smoke demo instead: a tiny C program that
# loads libCorvantineNative.so, sends the console command {"action":"snapshot"} and
# prints the reply. Arguments are passed to the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

desktop=build/desktop/corvantine-desktop
if [ -x "$desktop" ]; then
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "没有图形显示（DISPLAY 与 WAYLAND_DISPLAY 均未设置），桌面程序需要在图形桌面中运行。" >&2
        echo "No graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); the desktop program needs one." >&2
    fi
    exec "$desktop" "$@"
fi

echo "桌面程序尚未完成，现在运行原生库的冒烟演示：发送 {\"action\":\"snapshot\"} 并打印回复。"
echo "The desktop program does not exist yet; running a smoke demo of the native library instead:"
echo "it sends {\"action\":\"snapshot\"} and prints the reply."
demo=build/corvantine-smoke
cc -std=c11 -Wall -Wextra -Werror -I CorvantineNative/include scripts/smoke/snapshot.c \
    -o "$demo" -L build/CorvantineNative -lCorvantineNative -Wl,-rpath,"$PWD/build/CorvantineNative"
exec "$demo"
