#!/bin/sh
# Runs check_merged.py (merged prints drawn by ofd.js, slot by slot against their sources) with
# the build's billtally. Installs the reader's npm packages when they are missing. Exits 77
# (a skip for ctest) only when Chromium or node is not installed on this machine.
#
#   tools/render/check_merged.sh BILLTALLY_BINARY SAMPLES_OFD_DIR [WORK_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
chromium=${CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ] || ! command -v node >/dev/null 2>&1; then
  echo "check_merged: Chromium ($chromium) or node is not installed; tools/setup.sh installs them" >&2
  exit 77
fi
if [ ! -f "$here/node_modules/ofd.js/lib/ofd.umd.min.js" ] || [ ! -d "$here/node_modules/puppeteer-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >&2)
fi
exec /usr/bin/python3 "$here/check_merged.py" "$@"
