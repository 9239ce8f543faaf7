#!/bin/sh
# The browser build's tools and libraries, from Debian only: emscripten, Chromium and Node's
# puppeteer-core (which downloads no browser) for the page's test; zlib, libpng, SQLite, SDL2
# and Dear ImGui compiled with emscripten from Debian's *source* packages into build-web-deps/
# (nothing from emscripten's ports, nothing downloaded at build time). Each library is built
# once; delete its folder under build-web-deps/ to build it again.
#   sh scripts/web-deps.sh           the tools and every library the page needs
#   sh scripts/web-deps.sh --run     only what the wasm vexil-run needs (zlib, libpng)
set -e

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEPS="${VEXIL_WEB_DEPS:-$ROOT/build-web-deps}"
PREFIX="$DEPS/sysroot"
ONLY_RUN=0
[ "$1" = "--run" ] && ONLY_RUN=1
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES="emscripten dpkg-dev xz-utils nodejs"
[ $ONLY_RUN -eq 0 ] && PACKAGES="$PACKAGES chromium"
# Debian's npm is its own package; a Node that brings its own npm (and conflicts with Debian's)
# is left as it is.
[ $ONLY_RUN -eq 0 ] && ! command -v npm >/dev/null 2>&1 && PACKAGES="$PACKAGES npm"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

# apt-get source needs a deb-src line for the suite the binary packages come from.
SUITE="$(. /etc/os-release && echo "$VERSION_CODENAME")"
SRC_LIST=/etc/apt/sources.list.d/vexilmo-deb-src.sources
need_update=0
if [ ! -f "$SRC_LIST" ] && ! grep -Eqs '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*; then
    echo "web-deps: adding Debian's $SUITE sources to apt ($SRC_LIST)"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$SUITE" "$SUITE" | $SUDO tee "$SRC_LIST" >/dev/null
    need_update=1
fi
if [ -n "$missing" ] || [ $need_update -eq 1 ]; then
    $SUDO apt-get update -q
fi
if [ -n "$missing" ]; then
    echo "web-deps: installing$missing"
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q $missing
fi

# The installed node may not be Debian's: emscripten's own JavaScript tools need Debian's
# node modules (acorn and the rest) on NODE_PATH.
export NODE_PATH=/usr/share/nodejs
JOBS="$(nproc)"
mkdir -p "$DEPS/src" "$PREFIX/include" "$PREFIX/lib"

# Unpacks the Debian source package $1 into $DEPS/src/$1 (once).
fetch_source() {
    if [ ! -d "$DEPS/src/$1" ]; then
        rm -rf "$DEPS/src/.$1"
        mkdir -p "$DEPS/src/.$1"
        (cd "$DEPS/src/.$1" && apt-get source -q "$1" >/dev/null)
        dir="$(find "$DEPS/src/.$1" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
        mv "$dir" "$DEPS/src/$1"
        rm -rf "$DEPS/src/.$1"
    fi
}

# Compiles the C files $4... of the unpacked source folder $2 with the flags $3 into
# $PREFIX/lib/lib$1.a.
build_c_library() {
    name="$1"
    src="$2"
    flags="$3"
    shift 3
    out="$DEPS/obj/$name"
    rm -rf "$out"
    mkdir -p "$out"
    objects=""
    n=0
    for f in "$@"; do
        o="$out/$(echo "$f" | tr '/' '_').o"
        # shellcheck disable=SC2086
        emcc -O2 -w $flags -c "$src/$f" -o "$o" &
        objects="$objects $o"
        n=$((n + 1))
        if [ $((n % JOBS)) -eq 0 ]; then wait; fi
    done
    wait
    rm -f "$PREFIX/lib/lib$name.a"
    # shellcheck disable=SC2086
    emar rcs "$PREFIX/lib/lib$name.a" $objects
}

if [ ! -f "$PREFIX/lib/libz.a" ]; then
    echo "web-deps: zlib"
    fetch_source zlib
    Z="$DEPS/src/zlib"
    build_c_library z "$Z" "" adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c \
        gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
    cp "$Z/zlib.h" "$Z/zconf.h" "$PREFIX/include/"
fi

if [ ! -f "$PREFIX/lib/libpng16.a" ]; then
    echo "web-deps: libpng"
    fetch_source libpng1.6
    P="$DEPS/src/libpng1.6"
    cp "$P/scripts/pnglibconf.h.prebuilt" "$P/pnglibconf.h"
    build_c_library png16 "$P" "-I$P -I$PREFIX/include -DPNG_ARM_NEON_OPT=0" png.c pngerror.c \
        pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c pngset.c pngtrans.c \
        pngwio.c pngwrite.c pngwtran.c pngwutil.c
    cp "$P/png.h" "$P/pngconf.h" "$P/pnglibconf.h" "$PREFIX/include/"
fi

# nlohmann's JSON is headers only: vexil-run's DAP server includes it.
if [ ! -d "$PREFIX/include/nlohmann" ]; then
    fetch_source nlohmann-json3
    cp -r "$DEPS/src/nlohmann-json3/single_include/nlohmann" "$PREFIX/include/"
fi

[ $ONLY_RUN -eq 1 ] && exit 0

if [ ! -f "$PREFIX/lib/libsqlite3.a" ]; then
    echo "web-deps: SQLite"
    fetch_source sqlite3
    S="$DEPS/src/sqlite3"
    if [ ! -f "$S/sqlite3.c" ]; then
        (cd "$S" && sh configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
    fi
    build_c_library sqlite3 "$S" "-DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_THREADSAFE=0" sqlite3.c
    cp "$S/sqlite3.h" "$PREFIX/include/"
fi

if [ ! -f "$PREFIX/lib/libSDL2.a" ]; then
    echo "web-deps: SDL2"
    fetch_source libsdl2
    L="$DEPS/src/libsdl2"
    # The file list of emscripten's SDL2 port, with the five sources Debian's newer SDL2 adds.
    SDL_SOURCES="$(sed -n "/srcs = '''/,/'''/p" /usr/share/emscripten/tools/ports/sdl2.py |
        sed "s/.*'''//; s/'''.*//")
        SDL_list.c SDL_guid.c SDL_utils.c joystick/controller_type.c stdlib/SDL_crc16.c
        thread/generic/SDL_syscond.c thread/generic/SDL_sysmutex.c thread/generic/SDL_syssem.c
        thread/generic/SDL_systhread.c thread/generic/SDL_systls.c"
    files=""
    for f in $SDL_SOURCES; do
        [ -f "$L/src/$f" ] && files="$files src/$f"
    done
    # shellcheck disable=SC2086
    build_c_library SDL2 "$L" "-I$L/include" $files
    mkdir -p "$PREFIX/include/SDL2"
    cp "$L"/include/*.h "$PREFIX/include/SDL2/"
fi

if [ ! -f "$PREFIX/lib/libimgui.a" ]; then
    echo "web-deps: Dear ImGui"
    fetch_source imgui
    I="$DEPS/src/imgui"
    out="$DEPS/obj/imgui"
    rm -rf "$out"
    mkdir -p "$out"
    for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
        backends/imgui_impl_sdl.cpp backends/imgui_impl_sdlrenderer.cpp; do
        em++ -O2 -w -I"$I" -I"$I/backends" -I"$PREFIX/include/SDL2" -c "$I/$f" \
            -o "$out/$(basename "$f").o" &
    done
    wait
    emar rcs "$PREFIX/lib/libimgui.a" "$out"/*.o
    mkdir -p "$PREFIX/include/imgui/backends"
    cp "$I"/*.h "$PREFIX/include/imgui/"
    cp "$I"/backends/imgui_impl_sdl.h "$I"/backends/imgui_impl_sdlrenderer.h \
        "$PREFIX/include/imgui/backends/"
fi

# The page's test drives Debian's Chromium with puppeteer-core at the version its lock file pins.
SMOKE="$ROOT/tests/web/smoke"
if [ ! -f "$SMOKE/node_modules/puppeteer-core/package.json" ]; then
    echo "web-deps: installing puppeteer-core with npm"
    npm ci --prefix "$SMOKE" --ignore-scripts --no-audit --no-fund
fi
