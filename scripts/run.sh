#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the terminal; the host starts
# both services beside it (paper market unless config.ini says otherwise).
set -euo pipefail
source "$(dirname "$0")/common.sh"
kz_setup

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
Kestrel Zudadi is built, but there is no display to open its window on
(neither DISPLAY nor WAYLAND_DISPLAY is set).
Run it from a desktop session, or on a headless machine under a virtual display:
  xvfb-run -a -s '-screen 0 1920x1080x24' $KZ_BUILD/bin/kestrel-zudadi
MSG
  exit 2
fi
exec "$KZ_BUILD/bin/kestrel-zudadi"
