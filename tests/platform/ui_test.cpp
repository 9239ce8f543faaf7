// The toolkit draws a frame into the display; a frame the same as the last one, over the same
// pixels, is copied rather than drawn again, and must look exactly as if it had been drawn.
#include "platform/headless/headless_platform.h"
#include "platform/ui.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 320, HEIGHT = 240, BAR = 32; // the toolkit's smallest window
constexpr uint16_t RED = 0xF800, BLUE = 0x001F, BLACK = 0;

void fill_rows(Surface &surface, int first, int end, uint16_t colour) {
    for (int i = first * surface.width(); i < end * surface.width(); i++)
        surface.pixels()[i] = colour;
}

std::vector<uint16_t> rows(const Surface &surface, int first, int end) {
    return {surface.pixels() + first * surface.width(), surface.pixels() + end * surface.width()};
}

// A bar along the top, and optionally a window over the picture (its background lets the
// picture show through a little).
void build(const std::string &bar_text, bool window) {
    const ImGuiWindowFlags fixed =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(WIDTH, BAR));
    ImGui::Begin("bar", nullptr, fixed);
    ImGui::TextUnformatted(bar_text.c_str());
    ImGui::End();
    if (!window) return;
    ImGui::SetNextWindowPos(ImVec2(40, 80));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("tool", nullptr, fixed);
    ImGui::TextUnformatted("over the picture");
    ImGui::End();
}

// Each frame as the desktop layout makes it: the surface cleared, the picture drawn in its
// colour, the toolkit over it.
void frame(Ui &ui, Surface &surface, uint16_t picture, const std::string &bar_text,
           bool window = false) {
    fill_rows(surface, 0, HEIGHT, BLACK);
    fill_rows(surface, BAR, HEIGHT, picture);
    ui.draw([&] { build(bar_text, window); }, true);
}

TEST(Ui, AnUnchangedFrameLooksAsDrawnAndChangesAboveOrBelowItShow) {
    HeadlessSurface surface(WIDTH, HEIGHT);
    Ui ui(surface);
    ASSERT_TRUE(ui.ok());
    frame(ui, surface, RED, "File  Tape");
    frame(ui, surface, BLUE, "File  Tape"); // drawn: what lies under the bar is the same
    const std::vector<uint16_t> bar = rows(surface, 0, BAR);
    ASSERT_NE(bar, std::vector<uint16_t>(bar.size(), BLACK)) << "the bar was not drawn";

    frame(ui, surface, RED, "File  Tape"); // the same frame: copied over the cleared bar
    EXPECT_EQ(rows(surface, 0, BAR), bar) << "the copied bar differs from the drawn one";
    EXPECT_EQ(rows(surface, BAR + 1, HEIGHT),
              std::vector<uint16_t>(static_cast<size_t>(WIDTH) * (HEIGHT - BAR - 1), RED))
        << "the picture under no window was covered";

    frame(ui, surface, RED, "File  Tape  View"); // the bar's text changes
    EXPECT_NE(rows(surface, 0, BAR), bar) << "a changed bar was not shown";

    // A window over the picture: the picture beneath it changes, so it is drawn again.
    frame(ui, surface, RED, "File", true);
    frame(ui, surface, RED, "File", true);
    const uint16_t over_red = surface.pixels()[170 * WIDTH + 230];
    frame(ui, surface, BLUE, "File", true);
    const uint16_t over_blue = surface.pixels()[170 * WIDTH + 230];
    EXPECT_NE(over_red, RED);
    EXPECT_NE(over_blue, over_red) << "the window was not drawn over the new picture";
}

TEST(Ui, AFrameFromBlackIsShownAgainOverWhateverTheSurfaceHeld) {
    HeadlessSurface surface(WIDTH, HEIGHT);
    Ui ui(surface);
    ASSERT_TRUE(ui.ok());
    ui.draw([] { build("Run  Menu", true); });
    ui.draw([] { build("Run  Menu", true); });
    const std::vector<uint16_t> drawn = rows(surface, 0, HEIGHT);
    fill_rows(surface, 0, HEIGHT, RED); // another window drew here meanwhile
    ui.draw([] { build("Run  Menu", true); });
    EXPECT_EQ(rows(surface, 0, HEIGHT), drawn);
}

} // namespace
