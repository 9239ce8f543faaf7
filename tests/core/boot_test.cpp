// The free ROM boots on both models and prints its start-up message.
#include "core/machine.h"
#include "tests/support/machine_fixture.h"
#include "tools/screen_text.h"

namespace {

constexpr const char *COPYRIGHT = "1981 Nine Tiles Networks Ltd";

TEST_F(MachineTest, Spectrum48BootsToTheCopyrightLine) {
    EXPECT_FALSE(screen_contains(COPYRIGHT));
    headless_run_frames(150);
    EXPECT_TRUE(screen_contains(COPYRIGHT)) << screen_text_joined();
}

TEST_F(MachineTest, Spectrum128BootsThroughTheStubRom) {
    ASSERT_EQ(machine_switch(MODEL_128K), 0);
    EXPECT_EQ(active_model->rom_page, 0);
    headless_run_frames(150);
    EXPECT_EQ(active_model->rom_page, 1); // the stub pages in ROM 1
    EXPECT_TRUE(screen_contains(COPYRIGHT)) << screen_text_joined();
}

} // namespace
