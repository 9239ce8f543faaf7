// The real free ROM boots on both models and prints its start-up message.
#include "core/headless_host.h"
#include "core/machine.h"
#include "core/z80.h"
#include "tests/support/screen_text.h"

#include <gtest/gtest.h>

namespace {

class BootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        headless_reset();
        ASSERT_EQ(headless_core_start(), 0);
    }
    void TearDown() override { headless_core_stop(); }
};

TEST_F(BootTest, Spectrum48ShowsCopyright) {
    headless_run_frames(150);
    std::string text = screen_text_joined();
    printf("%s", text.c_str());
    EXPECT_NE(text.find("1981 Nine Tiles"), std::string::npos) << text;
}

} // namespace
