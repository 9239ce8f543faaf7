// POKE files read by their line tags, and what tapes say of the machines they run on.
#include "libzxf/machines.h"
#include "libzxf/pok.h"
#include "libzxf/tape_machines.h"
#include "libzxf/tzx_read.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is passed explicitly, so the text needs no terminator. The detail is optional and
// receives the message that explains a refusal.
libzxf_error read_pok(const std::string &text, libzxf_pokes &out, libzxf_detail *detail = nullptr) {
    return libzxf_pok_read(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &out,
                           detail);
}

TEST(PokFile, TrainersTheirPokesAndWhatFollowsTheEnd) {
    libzxf_pokes pokes;
    ASSERT_EQ(read_pok("NInfinite lives\r\n"
                       "M  8 35899   0  53\r\n"
                       "Z  8 35900   0 201\r\n"
                       "\r\n"
                       "NStart level\n"
                       "Z  3 49152 256   1\n"
                       "Y\n"
                       "anything at all after the end\n",
                       pokes),
              ZXF_OK);
    ASSERT_EQ(pokes.trainers.size(), 2u);
    const libzxf_trainer &lives = pokes.trainers[0];
    // The line ended in CR LF, so this also checks that the CR does not stay in the name.
    EXPECT_EQ(lives.name, "Infinite lives");
    ASSERT_EQ(lives.pokes.size(), 2u);
    // Bank 8 means the poke goes to plain 48K memory; the second trainer's 3 names a real bank.
    EXPECT_FALSE(libzxf_poke_banked(lives.pokes[0]));
    EXPECT_EQ(lives.pokes[0].address, 35899);
    EXPECT_EQ(lives.pokes[1].original, 201);
    EXPECT_FALSE(libzxf_trainer_asks(lives));
    const libzxf_trainer &level = pokes.trainers[1];
    ASSERT_EQ(level.pokes.size(), 1u);
    EXPECT_TRUE(libzxf_poke_banked(level.pokes[0]));
    EXPECT_EQ(libzxf_poke_bank(level.pokes[0]), 3);
    // One poke with the value 256 is enough to make its trainer ask; 0 is an ordinary value.
    EXPECT_TRUE(libzxf_trainer_asks(level));
}

TEST(PokFile, MalformedFilesAreRefusedNamingTheLine) {
    // Each text breaks one rule, and the second field is only a part of the expected message. An
    // empty file and a lone "Y" fail differently: the first has no closing line, the second closes
    // a list with nothing in it.
    const struct {
        const char *text;
        const char *said;
    } cases[] = {
        {"NLives\nZ 8 35899 0 53\n", "without its closing 'Y'"},
        {"NLives\nM 8 35899 0 53\nY\n", "inside the trainer of line 1"},
        {"NLives\nNTime\nZ 8 35899 0 53\nY\n", "line 2 starts a trainer"},
        {"Z 8 35899 0 53\nY\n", "line 1 is a poke outside a trainer"},
        {"NLives\nZ 8 35899 257 53\nY\n", "line 2 is not a poke"},     // value past 256
        {"NLives\nZ 8 1000 0 53\nY\n", "line 2 is not a poke"},        // the ROM
        {"NLives\nZ 16 35899 0 53\nY\n", "line 2 is not a poke"},      // bank past 15
        {"NLives\nZ 8 35899 0 256\nY\n", "line 2 is not a poke"},      // original past 255
        {"NLives\nZ 8 35899 0\nY\n", "line 2 is not a poke"},          // a field short
        {"NLives\nZ 8 35899 0 53 7\nY\n", "line 2 is not a poke"},     // a field over
        {"NLives\nZ 8 99999999999 0 53\nY\n", "line 2 is not a poke"}, // no overflow
        {"NLives\nZ 8 3589x 0 53\nY\n", "line 2 is not a poke"},
        {"NLives\nX 8 35899 0 53\nY\n", "line 2 starts with neither"},
        {"Y\n", "holds no trainers"},
        {"", "without its closing 'Y'"},
    };
    for (const auto &c : cases) {
        libzxf_pokes pokes;
        // The output starts with a trainer of its own, so a reader that cleared or filled it
        // before finding the error would be caught.
        pokes.trainers.push_back({"kept", {{}}});
        libzxf_detail detail;
        EXPECT_EQ(read_pok(c.text, pokes, &detail), ZXF_ERR_CORRUPT_DATA) << c.text;
        EXPECT_NE(std::string(detail.text).find(c.said), std::string::npos)
            << c.text << " said: " << detail.text;
        // ASSERT guards the index on the next line, which would be out of range if the list had
        // been emptied.
        ASSERT_EQ(pokes.trainers.size(), 1u) << c.text; // untouched
        EXPECT_EQ(pokes.trainers[0].name, "kept");
    }
}

// The caller owns the returned tape and must pass it to libzxf_tape_empty. EXPECT is used because
// ASSERT cannot return from a function that has a result.
libzxf_tape read_tzx(const tape_bytes &bytes) {
    libzxf_tape tape{};
    EXPECT_EQ(libzxf_tzx_create(&tape, bytes.data(), bytes.size()), ZXF_OK);
    return tape;
}

// A hardware block (0x33) of (type, id, state) entries before a ROM block.
tape_bytes with_hardware(const std::vector<std::array<uint8_t, 3>> &entries) {
    tzx_builder tzx;
    // The number of entries is a single byte, so the list can hold at most 255.
    tzx.u8(0x33).u8(static_cast<uint32_t>(entries.size()));
    for (const auto &e : entries) tzx.raw({e[0], e[1], e[2]});
    tzx.rom(rom_block(0xFF, {1, 2, 3}));
    return tzx.bytes;
}

TEST(TapeMachines, HardwareEntriesOfComputersWithFiguresInTheirOrder) {
    // A joystick entry (type 3), an unknown computer (0x09, a SAM Coupe) and an unknown state
    // are left out.
    libzxf_tape tape = read_tzx(
        with_hardware({{3, 0, 1}, {0, 0x01, 3}, {0, 0x09, 1}, {0, 0x03, 1}, {0, 0x08, 7}}));
    // Five entries go in and two come out: id 0x01 with state 3 becomes the 48K that does not run
    // it, and id 0x03 with state 1 the 128K whose features it uses.
    const std::vector<tape_machine_entry> entries = tape_hardware_machines(tape);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].machine, LIBZXF_MACHINE_48K);
    EXPECT_EQ(entries[0].state, tzx_hardware_state::does_not_run);
    EXPECT_EQ(entries[1].machine, LIBZXF_MACHINE_128K);
    EXPECT_EQ(entries[1].state, tzx_hardware_state::uses_features);
    libzxf_tape_empty(&tape);
}

TEST(TapeMachines, ArchiveInformationNamingOneMachine) {
    // The expected value is a machine number, or -1 when the texts do not settle on one. The names
    // overlap, so matching has to respect whole words: "1128K" contains 128K, and "+2A" begins
    // with "+2" but belongs with the +3.
    const struct {
        std::vector<std::string> texts;
        int machine;
    } cases[] = {
        {{"Cybernoid", "Type: Arcade (128K only)"}, LIBZXF_MACHINE_128K},
        {{"For the ZX Spectrum +2"}, LIBZXF_MACHINE_PLUS2},
        {{"Pentagon demo"}, LIBZXF_MACHINE_PENTAGON},
        {{"48K/128K"}, -1},                          // two machines: it says neither
        {{"1128K of data"}, -1},                     // no word of its own
        {{"Runs on the +2A"}, LIBZXF_MACHINE_PLUS3}, // not the grey +2
        {{"A game"}, -1},
    };
    for (const auto &c : cases) {
        tzx_builder tzx;
        // The body starts with one count byte, and each text adds an id byte, a length byte and
        // its characters. For "A game" that is 1 + 2 + 6 = 9.
        size_t body = 1;
        for (const std::string &t : c.texts) body += 2 + t.size();
        tzx.u8(0x32).u16(static_cast<uint32_t>(body)).u8(static_cast<uint32_t>(c.texts.size()));
        // The position serves as the text's id, so in the first case the machine is named in text
        // 1 and not in the title, text 0.
        for (size_t i = 0; i < c.texts.size(); i++)
            tzx.u8(static_cast<uint32_t>(i)).text(c.texts[i]);
        tzx.rom(rom_block(0xFF, {1}));
        libzxf_tape tape = read_tzx(tzx.bytes);
        // The last text labels a failure; in the case with two texts it is the one that names the
        // machine.
        EXPECT_EQ(tape_archive_machine(tape), c.machine) << c.texts.back();
        libzxf_tape_empty(&tape);
    }
}

} // namespace
