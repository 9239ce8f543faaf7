# The browser build's programs: the wasm vexil-run (run under node, the same tool as the native
# one) and the page. Included by the top CMakeLists.txt after the core and host libraries.
enable_language(C)
find_package(PNG REQUIRED)

add_library(vexil_platform STATIC
  platform/png_file.cpp
  platform/wav_file.cpp
  platform/program_folder.cpp
  platform/files.cpp
  platform/signals.cpp
  platform/headless/headless_platform.cpp
)
target_link_libraries(vexil_platform PUBLIC vexil_plain_files PNG::PNG)
vexil_folder(vexil_platform platform)

add_library(vexil_tool_support STATIC ${VEXIL_TOOL_SUPPORT_SOURCES})
target_link_libraries(vexil_tool_support PUBLIC vexil_headless_host vexil_base)
vexil_folder(vexil_tool_support tools)

add_library(vexil_dap_session STATIC ${VEXIL_DAP_SESSION_SOURCES})
target_link_libraries(vexil_dap_session PUBLIC vexil_machine_files)
target_include_directories(vexil_dap_session SYSTEM PUBLIC ${VEXIL_WEB_DEPS}/include/nlohmann/..)
vexil_folder(vexil_dap_session dap)
add_library(vexil_dap STATIC tools/dap_server.cpp)
target_link_libraries(vexil_dap PUBLIC vexil_dap_session vexil_tool_support vexil_machine_files vexil_platform)
vexil_folder(vexil_dap tools)

# vexil-run for node: the host's files as they are (NODERAWFS), the exit status kept, the wasm
# compiled before main so that node needs no fetch.
add_executable(vexil-run ${VEXIL_RUN_SOURCES} web/no_signalfd.c)
target_link_libraries(vexil-run PRIVATE vexil_headless_host vexil_platform vexil_tool_support vexil_dap)
target_link_options(vexil-run PRIVATE -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1
  -sWASM_ASYNC_COMPILATION=0 -sENVIRONMENT=node)

# The page: the desktop program's shell over SDL2, Dear ImGui and SQLite as compiled by
# scripts/web-deps.sh, into VEXIL_WEB_PAGE with its HTML, script, style, the free ROM and the
# two fonts the shell draws with. `make web` builds it (target vexil-web).
set(VEXIL_WEB_PAGE "${CMAKE_BINARY_DIR}/web" CACHE PATH "Where the page is built")
set(VEXIL_WEB_LIBS ${VEXIL_WEB_DEPS}/lib)
add_library(vexil_web_libraries INTERFACE)
target_include_directories(vexil_web_libraries SYSTEM INTERFACE ${VEXIL_WEB_DEPS}/include
  ${VEXIL_WEB_DEPS}/include/SDL2 ${VEXIL_WEB_DEPS}/include/imgui
  ${VEXIL_WEB_DEPS}/include/imgui/backends)
target_link_libraries(vexil_web_libraries INTERFACE ${VEXIL_WEB_LIBS}/libimgui.a
  ${VEXIL_WEB_LIBS}/libSDL2.a ${VEXIL_WEB_LIBS}/libsqlite3.a)

add_library(vexil_page_platform STATIC EXCLUDE_FROM_ALL
  platform/sqlite_settings.cpp
  platform/single_instance.cpp
  platform/ui.cpp
  platform/sdl/sdl_platform.cpp
  platform/sdl/game_pads.cpp
)
target_link_libraries(vexil_page_platform PUBLIC vexil_platform vexil_web_libraries)
vexil_folder(vexil_page_platform platform)

add_library(vexil_page_shell STATIC EXCLUDE_FROM_ALL ${VEXIL_SHELL_SOURCES})
target_link_libraries(vexil_page_shell PUBLIC vexil_machine_files vexil_page_platform vexil_dap_session)
vexil_folder(vexil_page_shell shell)

# The main loop is the desktop program's, blocking: ASYNCIFY lets its waits hand the browser
# its turn. IndexedDB holds the files; the page calls the vexil_web_* functions.
add_executable(vexil-web EXCLUDE_FROM_ALL web/web_main.cpp)
target_link_libraries(vexil-web PRIVATE vexil_page_shell)
set_target_properties(vexil-web PROPERTIES OUTPUT_NAME vexilmo
  RUNTIME_OUTPUT_DIRECTORY ${VEXIL_WEB_PAGE})
target_link_options(vexil-web PRIVATE -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sTOTAL_STACK=1MB -lidbfs.js -lGL
  -sENVIRONMENT=web -sEXIT_RUNTIME=0 -sINVOKE_RUN=1
  # What SDL2's own JavaScript calls (emscripten's SDL2 port adds the same two).
  "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_SOURCE_DIR}/web/sdl_library_funcs.json"
  "-sEXPORTED_FUNCTIONS=_main,_vexil_web_key,_vexil_web_type,_vexil_web_open,_vexil_web_hidden"
  "-sEXPORTED_RUNTIME_METHODS=ccall,FS,IDBFS,addRunDependency,removeRunDependency")
set(VEXIL_WEB_FILES
  ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/vexilmo-page.js
  ${CMAKE_SOURCE_DIR}/web/vexilmo.css
  /usr/share/spectrum-roms/opense.rom /usr/share/spectrum-roms/opense-stub.rom
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
add_custom_command(TARGET vexil-web POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${VEXIL_WEB_FILES} ${VEXIL_WEB_PAGE}/
  COMMENT "The page's files beside vexilmo.js")
