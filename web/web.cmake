# The browser build (emscripten): only what the page and the wasm vexil-run need. The libraries
# come from scripts/web-deps.sh, compiled from Debian's source packages into build-web-deps/;
# nothing is looked up on the host (no pkg-config, no libz80ex) and nothing is downloaded.
set(VEXIL_WEB_DEPS "${CMAKE_SOURCE_DIR}/build-web-deps/sysroot" CACHE PATH
  "Where scripts/web-deps.sh installed the libraries compiled with emscripten")
set(ZLIB_INCLUDE_DIR ${VEXIL_WEB_DEPS}/include CACHE PATH "" FORCE)
set(ZLIB_LIBRARY ${VEXIL_WEB_DEPS}/lib/libz.a CACHE FILEPATH "" FORCE)
set(PNG_PNG_INCLUDE_DIR ${VEXIL_WEB_DEPS}/include CACHE PATH "" FORCE)
set(PNG_LIBRARY ${VEXIL_WEB_DEPS}/lib/libpng16.a CACHE FILEPATH "" FORCE)
# The programs throw and catch (bad files, bad options): emscripten's exceptions on.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
