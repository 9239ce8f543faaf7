#include "core/display.h"
#include "core/spec128.h"
#include "tests/support/machine_fixture.h"

namespace {

class Display : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        display_update(); // the first update after start draws everything
        headless.screen_updates = 0;
    }
    static int marked_bits() {
        int bits = 0;
        for (uint32_t word : display_dirty) bits += __builtin_popcount(word);
        return bits;
    }
};

TEST_F(Display, LineTables) {
    struct {
        int line;
        uint16_t offset, attr;
    } cases[] = {{0, 0x0000, 0x1800},  {1, 0x0100, 0x1800},  {8, 0x0020, 0x1820},
                 {63, 0x07E0, 0x18E0}, {64, 0x0800, 0x1900}, {191, 0x17E0, 0x1AE0}};
    for (auto c : cases) {
        EXPECT_EQ(display_line_offset[c.line], c.offset) << c.line;
        EXPECT_EQ(display_line_attr[c.line], c.attr) << c.line;
        EXPECT_EQ(display_offset_line[c.offset + 5], c.line);
        EXPECT_EQ(display_offset_column[c.offset + 5], 5);
    }
}

TEST_F(Display, WriteTracking) {
    struct {
        uint16_t address;
        uint8_t value;
        int bits;     // marks expected from this write alone
        int line;     // a line that must be marked, or -1
        uint32_t bit; // its bit
    } cases[] = {
        {0x4000, 0x00, 0, -1, 0},                                     // same value as in memory
        {0x4000, 0x81, 1, 0, 1u << 0},                                // a pixel byte: one bit
        {0x4121, 0xFF, 1, 9, 1u << 1}, {0x5800, 0x38, 8, 7, 1u << 0}, // (memory starts at zero)
        {0x5821, 0x47, 8, 8, 1u << 1}, // an attribute: the column in all 8 lines of its cell
        {0x5B00, 0x12, 0, -1, 0},      // past the screen
        {0x3000, 0x12, 0, -1, 0},      // ROM
    };
    for (auto c : cases) {
        display_update();
        ASSERT_EQ(marked_bits(), 0);
        mem_write(c.address, c.value);
        EXPECT_EQ(marked_bits(), c.bits) << std::hex << c.address;
        if (c.line >= 0) {
            EXPECT_EQ(display_dirty[c.line], c.bit) << std::hex << c.address;
        }
    }
    display_update();
    mem_write(0x5821, 0x47); // unchanged again
    EXPECT_EQ(marked_bits(), 0);
}

TEST_F(Display, UpdateDrawsOnlyWhatChanged) {
    EXPECT_EQ(display_update(), 0);
    EXPECT_EQ(headless.screen_updates, 0);
    mem_write(0x4000, 0xF0);
    mem_write(0x4001, 0x0F);
    mem_write(0x5800, 0x0A); // ink red, paper blue... on line 0..7 column 0
    EXPECT_EQ(display_update(), 8);
    EXPECT_EQ(headless.screen_updates, 8 + 1);
    EXPECT_EQ(display_dirty[0], 0u);
    // Column 0 of line 0: 0xF0 in ink 2 on paper 1.
    for (int i = 0; i < 8; i++) EXPECT_EQ(headless.frame[24][32 + i], i < 4 ? 2 : 1) << i;
    display_redraw_all();
    EXPECT_EQ(headless.screen_updates, 9 + 6144);
    display_update(); // everything stays marked after a full redraw
    EXPECT_EQ(headless.screen_updates, 9 + 2 * 6144);
}

TEST_F(Display, BrightAndFlashColours) {
    mem_write(0x4000, 0xAA);
    mem_write(0x5800, 0x80 | 0x40 | (5 << 3) | 6); // FLASH, BRIGHT, paper cyan, ink yellow
    display_update();
    EXPECT_EQ(headless.frame[24][32], 14);
    EXPECT_EQ(headless.frame[24][33], 13);
    // A flashing cell with no writes is redrawn exactly twice per 32 frames, swapped during
    // frames 16..31 of the cycle.
    int draws = 0;
    for (int frame = 1; frame <= 32; frame++) {
        long before = headless.screen_updates;
        display_end_frame();
        display_update();
        if (headless.screen_updates != before) {
            draws++;
            EXPECT_TRUE(frame == 16 || frame == 32) << frame;
            EXPECT_EQ(headless.screen_updates - before, 8);
            EXPECT_EQ(headless.frame[24][32], frame == 16 ? 13 : 14);
        }
    }
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(display_flash_counter, 0);
}

TEST_F(Display, SwitchingTheScreenPageRedrawsFromTheNewPage) {
    ASSERT_EQ(machine_switch(MODEL_128K), 0);
    ram_pages[7][0] = 0xFF;
    ram_pages[7][0x1800] = 0x07; // white ink on black
    display_update();
    headless.screen_updates = 0;
    port_write(0x7FFD, 0x08);
    EXPECT_EQ(headless.screen_updates, 6144);
    EXPECT_EQ(headless.frame[24][32], 7);
    port_write(0x7FFD, 0x0F); // page 7 paged in too, screen unchanged: no redraw
    EXPECT_EQ(headless.screen_updates, 6144);
}

} // namespace
