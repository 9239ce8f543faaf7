// vexilmo --dap under its own X server, driven by the Debug Adapter Protocol client of the
// batch tool's test (tests/tools/dap_client_test.js): the same launch, breakpoints, steps,
// memory, pause and disconnect, with the Spectrum in the window; and at a stop, the window
// still answers and draws (its File menu opens over the standing picture).
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

constexpr const char *CLIENT_FOLDER = VEXIL_SOURCE_DIR "/tests/tools/dap_client";

int pixel_sum(const xwd_image &shot, uint32_t x, uint32_t y) {
    int r = 0, g = 0, b = 0;
    shot.rgb(x, y, r, g, b);
    return (r << 16) | (g << 8) | b;
}

TEST(DapWindow, AnEditorDebugsTheProgramInTheWindowWhichDrawsAtAStop) {
    if (!have_tool("Xvfb") || !have_tool("xdotool") || !have_tool("xwd") || !have_tool("node") ||
        !have_tool("pasmo"))
        GTEST_SKIP() << "Xvfb, xdotool, xwd, node or pasmo missing";
    if (!std::filesystem::exists(std::string(CLIENT_FOLDER) + "/node_modules/@vscode"))
        GTEST_SKIP() << "the DAP client package is not installed (scripts/deps.sh)";
    temp_folder dir;
    virtual_display display(dir, "1024x768x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    // At the first breakpoint the client waits (up to 30 s) for the test to look at the window.
    const std::string stopped = dir / "stopped", looked = dir / "looked";
    const std::string hook = "touch " + shell_quote(stopped) + "; i=0; while [ ! -e " +
                             shell_quote(looked) +
                             " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done";
    const std::string run_client =
        "VEXIL_DAP_STOPPED=" + shell_quote(hook) +
        " NODE_PATH=" + shell_quote(std::string(CLIENT_FOLDER) + "/node_modules") + " node " +
        shell_quote(VEXIL_SOURCE_DIR "/tests/tools/dap_client_test.js") + " " +
        shell_quote(VEXILMO) + " " + shell_quote(CLIENT_FOLDER) + "; echo $? > " +
        shell_quote(dir / "status");
    background_process client(display.env() + "XDG_RUNTIME_DIR=" + shell_quote(dir.path()) +
                                  " sh -c " + shell_quote(run_client),
                              dir / "out", dir / "client.pid");
    for (int i = 0; i < 300 && !std::filesystem::exists(stopped); i++) wait_ms(100);
    ASSERT_TRUE(std::filesystem::exists(stopped)) << read_file(dir / "out");

    const tool_result found =
        run_command(display.env() + "timeout 10 xdotool search --sync --name 'Vexilmo$'");
    const std::string window = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(window.empty())
        << "no window: " << found.err
        << run_command(display.env() + "xdotool search --name . getwindowname %@").out
        << read_file(dir / "out");
    xwd_image before, after;
    ASSERT_TRUE(window_picture(display, window, dir / "before.xwd", before));
    EXPECT_EQ(before.width, 640u);
    // File, at the menu bar's left: its first item comes over the picture's top border.
    xdotool_in(display, window, "mousemove --window " + window + " 16 10 click 1");
    int changed = 0;
    for (int i = 0; i < 30 && !changed; i++) {
        wait_ms(100);
        if (window_picture(display, window, dir / "after.xwd", after) && after.width == 640)
            changed = pixel_sum(after, 40, 36) != pixel_sum(before, 40, 36);
    }
    EXPECT_TRUE(changed) << "the window did not draw its menu while the Spectrum stood";
    xdotool_in(display, window, "key Escape");
    write_file(looked, "");

    EXPECT_TRUE(client.wait_end(60000)) << read_file(dir / "out");
    EXPECT_EQ(read_file(dir / "status"), "0\n") << read_file(dir / "out");
    EXPECT_NE(read_file(dir / "out").find("passed: badProgram"), std::string::npos)
        << read_file(dir / "out");
}

} // namespace
