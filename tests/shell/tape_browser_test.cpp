// The tape browser over the deck: its lines, and its controls moving the deck.
#include "host/machine_files.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/tape_fixtures.h"

#include "shell/tape_browser.h"

#include <cstdio>
#include <fstream>

namespace {

class Browser : public ::testing::Test {
  protected:
    HeadlessShell shell{240, 320};
    std::string path = "/tmp/vexil-browser-" + std::to_string(getpid()) + ".tzx";
    void SetUp() override { ASSERT_TRUE(shell.start_core()); }
    void TearDown() override {
        shell.stop_core();
        std::remove(path.c_str());
    }
    void insert(const tape_bytes &bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        ASSERT_EQ(tape_insert(shell.zx, path.data()), 0);
    }
};

tape_bytes header(const char *name) {
    tape_bytes h = {0x00}; // a program
    for (int i = 0; i < 10; i++) h.push_back(static_cast<uint8_t>(*name ? *name++ : ' '));
    for (int i = 0; i < 6; i++) h.push_back(0);
    return h;
}

TEST_F(Browser, LinesNameWhatEachBlockCarries) {
    tzx_builder tzx;
    tzx.comment("made by a test")
        .rom(rom_block(0x00, header("hello")))
        .rom(rom_block(0xFF, tape_bytes(40, 0)))
        .pause(500)
        .turbo_like_rom(rom_block(0xFF, tape_bytes(100, 1)));
    insert(tzx.bytes);
    TapeBrowser browser(shell.app);
    const std::vector<std::string> lines = browser.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].find("made by a test"), 0u) << lines[0];
    EXPECT_EQ(lines[1].find("Program: hello - "), 0u) << lines[1];
    EXPECT_EQ(lines[2].find("42 bytes - "), 0u) << lines[2];
    EXPECT_EQ(lines[3].find("500 ms - "), 0u) << lines[3];
    EXPECT_EQ(lines[4].find("102 bytes - "), 0u) << lines[4];
    for (const std::string &l : lines) EXPECT_NE(l.find(" - "), std::string::npos) << l;
}

TEST_F(Browser, ControlsMoveTheDeck) {
    tzx_builder tzx;
    tzx.rom(rom_block(0x00, header("one")))
        .rom(rom_block(0xFF, tape_bytes(10, 0)))
        .turbo_like_rom(rom_block(0x00, header("two")))
        .turbo_like_rom(rom_block(0xFF, tape_bytes(10, 0)));
    insert(tzx.bytes);
    TapeBrowser browser(shell.app);
    EXPECT_EQ(browser.cursor, 0);
    // Block 3 is a turbo block: starting there plays it as a signal at once.
    browser.handle(Message{MSG_KEY_DOWN, 40});
    browser.handle(Message{MSG_KEY_DOWN, 40});
    EXPECT_EQ(browser.cursor, 2);
    browser.handle(Message{MSG_KEY_DOWN, 13});
    EXPECT_EQ(tape_current_index(shell.zx), 2);
    EXPECT_TRUE(shell.zx.deck.running);
    browser.handle(Message{MSG_KEY_UP, 112}); // the left soft key: Stop
    EXPECT_FALSE(shell.zx.deck.running);
    EXPECT_EQ(tape_current_index(shell.zx), 2);
    browser.handle(Message{MSG_KEY_DOWN, 8}); // Rewind
    EXPECT_EQ(tape_current_index(shell.zx), 0);
    EXPECT_EQ(browser.cursor, 0);
    // A ROM block with the loading trap on waits for the ROM's LOAD, which takes it.
    browser.start_from(1);
    EXPECT_EQ(tape_current_index(shell.zx), 1);
    EXPECT_FALSE(shell.zx.deck.running);
    // Up from the first block wraps to the last; no block beyond the tape is chosen.
    browser.cursor = 0;
    browser.handle(Message{MSG_KEY_DOWN, 38});
    EXPECT_EQ(browser.cursor, 3);
    browser.start_from(9);
    EXPECT_EQ(tape_current_index(shell.zx), 1);
    browser.handle(Message{MSG_KEY_DOWN, 27});
    EXPECT_TRUE(browser.closed);
}

TEST_F(Browser, AnEmptyDeckHasNoLines) {
    TapeBrowser browser(shell.app);
    EXPECT_TRUE(browser.lines().empty());
    browser.handle(Message{MSG_KEY_DOWN, 40});
    browser.handle(Message{MSG_KEY_DOWN, 13});
    browser.play_or_stop();
    EXPECT_FALSE(shell.zx.deck.running);
    EXPECT_EQ(tape_current_index(shell.zx), -1);
}

// A cassette recorded as sound is one recorded block, its line giving the recording's length.
TEST_F(Browser, RecordingIsOneBlockWithItsLength) {
    // 16-bit mono WAV at 22050 Hz: 65 seconds of a 1 kHz square wave.
    constexpr uint32_t rate = 22050, samples = 65 * rate;
    tape_bytes wav;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (char c : std::string("RIFF")) wav.push_back(static_cast<uint8_t>(c));
    put(36 + 2 * samples, 4);
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(2 * rate, 4);
    put(2, 2);
    put(16, 2);
    for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
    put(2 * samples, 4);
    for (uint32_t i = 0; i < samples; i++) put(i * 2000 / rate % 2 ? 0x10000 - 12000 : 12000, 2);
    path = "/tmp/vexil-browser-" + std::to_string(getpid()) + ".wav";
    insert(wav);
    TapeBrowser browser(shell.app);
    EXPECT_EQ(browser.lines(), std::vector<std::string>{"recorded, 1:05 - CSW Recording Block"});
}

} // namespace
