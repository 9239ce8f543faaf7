#include "core/ay.h"
#include "core/display.h"
#include "core/keyboard.h"
#include "core/spec128.h"
#include "tests/support/machine_fixture.h"

#include <cstring>

namespace {

TEST_F(MachineTest, Memory48) {
    uint8_t rom_byte = mem_read(0x1234);
    mem_write(0x1234, static_cast<uint8_t>(~rom_byte));
    EXPECT_EQ(mem_read(0x1234), rom_byte); // ROM writes are dropped
    ram_pages[0][0] = 0x11;
    ram_pages[2][0] = 0x22;
    ram_pages[5][0] = 0x55;
    EXPECT_EQ(mem_read(0xC000), 0x11);
    EXPECT_EQ(mem_read(0x8000), 0x22);
    EXPECT_EQ(mem_read(0x4000), 0x55);
    mem_write(0xFFFF, 0x99);
    EXPECT_EQ(ram_pages[0][0x3FFF], 0x99);
    EXPECT_EQ(screen_read(0), 0x55);
    EXPECT_EQ(screen_read(0x4000), 0);
}

// Writing the paging port, in sequence: the value, then what is paged in afterwards.
TEST_F(MachineTest, Paging128AndItsLock) {
    ASSERT_EQ(machine_switch(MODEL_128K), 0);
    for (int p = 0; p < 8; p++) ram_pages[p][0] = static_cast<uint8_t>(0xA0 + p);
    EXPECT_EQ(mem_read(0xC000), 0xA0);
    EXPECT_EQ(active_model->screen_page, 5);
    EXPECT_EQ(active_model->rom_page, 0);

    struct {
        uint8_t value;
        int high_page, screen_page, rom_page, locked;
        uint8_t last;
    } steps[] = {
        {0x17, 7, 5, 1, 0, 0x17}, {0x08, 0, 7, 0, 0, 0x08}, {0x03, 3, 5, 0, 0, 0x03},
        {0x30, 0, 5, 1, 1, 0x30}, // locks; the locking write itself takes effect
        {0x00, 0, 5, 1, 1, 0x30}, // ignored
        {0x07, 0, 5, 1, 1, 0x30}, // ignored
    };
    for (auto s : steps) {
        port_write(0x7FFD, s.value);
        EXPECT_EQ(active_model->ram_high_page, s.high_page) << int(s.value);
        EXPECT_EQ(active_model->screen_page, s.screen_page) << int(s.value);
        EXPECT_EQ(active_model->rom_page, s.rom_page) << int(s.value);
        EXPECT_EQ(active_model->paging_locked != 0, s.locked != 0) << int(s.value);
        EXPECT_EQ(active_model->last_paging_byte, s.last);
        EXPECT_EQ(mem_read(0xC000), 0xA0 + s.high_page);
    }
    EXPECT_EQ(mem_read(0x0000), machine_rom_images[1][0]);
    active_model->reset_hook(); // a reset unlocks
    port_write(0x7FFD, 0x01);
    EXPECT_EQ(active_model->ram_high_page, 1);
}

TEST_F(MachineTest, ScreenPageWritesReachTheDisplay) {
    ASSERT_EQ(machine_switch(MODEL_128K), 0);
    display_end_frame();      // the beam has drawn every marked byte
    port_write(0x7FFD, 0x07); // page 7 at 0xC000, screen still page 5
    mem_write(0xC000, 0xFF);
    EXPECT_EQ(display_dirty[0], 0u);
    port_write(0x7FFD, 0x05); // page 5 at 0xC000 too
    mem_write(0xC001, 0xFF);
    EXPECT_EQ(display_dirty[0], 0x2u);
    EXPECT_EQ(ram_pages[5][1], 0xFF);
}

// Ports answer as the AND of every device that decodes them.
TEST_F(MachineTest, PortDecoding) {
    settings.kempston = 1;
    kempston_state = KEMPSTON_FIRE | KEMPSTON_UP;
    spectrum_key_down('z'); // half-row 0, bit 1
    struct {
        int model;
        uint16_t port;
        uint8_t expected;
    } cases[] = {
        {MODEL_48K, 0x00FF, 0xFF},        // odd, A5-A7 high: nothing attached
        {MODEL_48K, 0x001F, 0x18},        // Kempston only
        {MODEL_48K, 0xFEFE, 0xFD},        // ULA: z held
        {MODEL_48K, 0xFE1E, 0xFD & 0x18}, // ULA and Kempston
        {MODEL_48K, 0x7FFD, 0xFF},        // no paging on the 48K
        {MODEL_128K, 0x7FFD, 0xFF},       {MODEL_128K, 0xBFFD, 0xFF},
    };
    for (auto c : cases) {
        ASSERT_EQ(machine_switch(c.model), 0);
        EXPECT_EQ(port_read(c.port), c.expected) << std::hex << c.port;
    }
    settings.kempston = 0;
    EXPECT_EQ(port_read(0x001F), 0xFF);

    port_write(0xFFFD, 8); // select AY register 8
    port_write(0xBFFD, 0x0D);
    EXPECT_EQ(port_read(0xFFFD), 0x0D);
    EXPECT_EQ(ay_chip.regs[8], 0x0D);
    spectrum_key_up('z');
}

// The 128K's paging latch decodes A15 and A1 only: the +3's 0x1FFD pages it too.
TEST_F(MachineTest, PagingPortDecoding128) {
    ASSERT_EQ(machine_switch(MODEL_128K), 0);
    struct {
        uint16_t port;
        bool pages;
    } cases[] = {{0x7FFD, true},  {0x1FFD, true},  {0x3FFD, true},  {0x00FC, true},
                 {0x7FFF, false}, {0xBFFD, false}, {0xFFFD, false}, {0x7FFE, false}};
    for (auto c : cases) {
        active_model->reset_hook();
        port_write(c.port, 0x03);
        EXPECT_EQ(active_model->ram_high_page, c.pages ? 3 : 0) << std::hex << c.port;
    }
}

// Bit 6 of keyboard reads follows the last ULA write, as on issue-2 and issue-3 boards.
TEST_F(MachineTest, IssueTwoKeyboardBit) {
    struct {
        int issue2;
        uint8_t out;
        uint8_t expected;
    } cases[] = {
        {0, 0x08, 0xBF}, {1, 0x08, 0xFF}, {0, 0x10, 0xFF}, {1, 0x00, 0xBF}, {0, 0x00, 0xBF}};
    for (auto c : cases) {
        settings.board_issue2 = c.issue2;
        port_write(0x00FE, c.out);
        EXPECT_EQ(port_read(0xFEFE), c.expected) << c.issue2 << " " << int(c.out);
    }
    port_write(0x00FE, 0x05);
    EXPECT_EQ(display_border, 5);
}

} // namespace
