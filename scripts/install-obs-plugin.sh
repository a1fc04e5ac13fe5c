#!/usr/bin/env bash
# Builds our OBS source module "TAVQ 译文" and installs it for the current user into OBS's
# per-user plugin folder:
#   ~/.config/obs-studio/plugins/tavq-translation/bin/64bit/tavq-translation.so
# Needs libobs-dev (scripts/install-deps.sh installs it). Restart OBS afterwards, then add
# the source "TAVQ 译文" under 来源.
#
#   bash scripts/install-obs-plugin.sh            # into the per-user folder
#   bash scripts/install-obs-plugin.sh --uninstall
set -euo pipefail
cd "$(dirname "$0")/.."

config_home=${XDG_CONFIG_HOME:-$HOME/.config}
prefix=$config_home/obs-studio/plugins/tavq-translation

if [ "${1:-}" = "--uninstall" ]; then
    rm -rf "$prefix"
    echo "已移除 / removed: $prefix"
    exit 0
fi

bash scripts/build.sh --target tavq-translation
cmake --install build --component obs-plugin --prefix "$prefix"
echo "已安装 / installed: $prefix/bin/64bit/tavq-translation.so"
