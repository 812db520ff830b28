#!/usr/bin/env bash
# Installs the Debian packages billtally needs to build and test, when any is missing.
# Run as root (or with sudo available). Safe to run again: it only installs what is absent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libzip-dev libdeflate-dev libpugixml-dev nlohmann-json3-dev libxlsxwriter-dev libcli11-dev libmimalloc-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspreadsheet-writeexcel-perl python3 python3-openpyxl python3-lxml unzip
  chromium fonts-wqy-microhei python3-pil libreoffice-calc-nogui
  openssl libzxing-dev libjbig2dec0-dev libpng-dev libjpeg-dev
  libcairo2-dev libfreetype-dev libfontconfig-dev fonts-noto-cjk fonts-arphic-ukai fonts-liberation2 poppler-utils
  python3-dev python3-pybind11 python3-pytest python3-dask python3-distributed python3-pandas
  # The PDF module: MuPDF (a static library) and the libraries it is linked with; pdfminer for
  # the PDF benchmark's comparison.
  libmupdf-dev mupdf-tools libmujs-dev libgumbo-dev libopenjp2-7-dev libharfbuzz-dev
  libfreetype-dev python3-pdfminer
)

# The independent OFD reader of the merge check (tools/render) runs on node; Debian's own node
# only when none is installed in another way.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup: these packages are missing and this is not root: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
