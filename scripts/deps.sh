#!/bin/sh
# Installs the Debian packages the build and the tests need, only those that are missing.
set -e

PACKAGES="cmake g++ make pkg-config
libgtest-dev libbenchmark-dev libpng-dev libsdl2-dev libsqlite3-dev libimgui-dev fonts-dejavu-core
clang libclang-rt-14-dev
opense-basic pasmo zmakebas
zlib1g-dev nlohmann-json3-dev libz80ex-dev xz-utils
libsndfile1-dev sox flac vorbis-tools lame
desktop-file-utils libxml2-utils
xvfb xdotool x11-apps x11-utils jwm
nodejs"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "deps: installing$missing"
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q $missing
fi

# The Debug Adapter Protocol client the tests drive vexil-run --dap with, at the versions
# pinned in its package-lock.json, into tests/tools/dap_client/node_modules. Debian's nodejs
# comes without npm, which is its own package; a Node that brings its own npm is left as it is,
# and where npm cannot be had the test says it is skipped.
if ! command -v npm >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q npm ||
        echo "deps: npm could not be installed: the DAP client test will be skipped"
fi
DAP_CLIENT="$(dirname "$0")/../tests/tools/dap_client"
if command -v npm >/dev/null 2>&1 &&
    [ ! -f "$DAP_CLIENT/node_modules/@vscode/debugadapter-testsupport/package.json" ]; then
    echo "deps: installing the DAP test client with npm"
    npm ci --prefix "$DAP_CLIENT" --ignore-scripts --no-audit --no-fund ||
        echo "deps: the DAP test client could not be installed: its test will be skipped"
fi
