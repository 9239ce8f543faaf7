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

add_library(vexil_tool_support STATIC tools/screen_text.cpp tools/key_typing.cpp tools/key_names.cpp
  tools/instruction_steps.cpp tools/profile.cpp)
target_link_libraries(vexil_tool_support PUBLIC vexil_headless_host vexil_base)
vexil_folder(vexil_tool_support tools)

add_library(vexil_dap STATIC tools/dap_source_map.cpp tools/dap_server.cpp)
target_link_libraries(vexil_dap PUBLIC vexil_tool_support vexil_machine_files vexil_platform)
target_include_directories(vexil_dap SYSTEM PUBLIC ${VEXIL_WEB_DEPS}/include/nlohmann/..)
vexil_folder(vexil_dap tools)

# vexil-run for node: the host's files as they are (NODERAWFS), the exit status kept, the wasm
# compiled before main so that node needs no fetch.
add_executable(vexil-run
  tools/vexil_run.cpp
  tools/tape_info.cpp
  tools/step_parse.cpp
  tools/run_script.cpp
  tools/run_steps.cpp
  tools/machine_runner.cpp
  tools/frame_image.cpp
  tools/screen_check.cpp
  tools/run_batch.cpp
  tools/junit_report.cpp
  web/no_signalfd.c
)
target_link_libraries(vexil-run PRIVATE vexil_headless_host vexil_platform vexil_tool_support vexil_dap)
target_link_options(vexil-run PRIVATE -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1
  -sWASM_ASYNC_COMPILATION=0 -sENVIRONMENT=node)
