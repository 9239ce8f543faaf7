// The model a tape asks for, and POKE trainers written into the machine's memory.
#include "core/model_choice.h"
#include "core/pokes.h"
#include "libzxf/tzx_read.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/tape_fixtures.h"

#include <array>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ALL_MODELS = (1u << MODEL_COUNT) - 1;

struct hw_entry {
    uint8_t id, state;
};

libzxf_tape tape_with(const std::vector<hw_entry> &hardware, const std::string &archive) {
    tzx_builder tzx;
    if (!archive.empty())
        tzx.u8(0x32).u16(static_cast<uint32_t>(3 + archive.size())).u8(1).u8(0x05).text(archive);
    if (!hardware.empty()) {
        tzx.u8(0x33).u8(static_cast<uint32_t>(hardware.size()));
        for (const hw_entry &e : hardware) tzx.raw({0x00, e.id, e.state});
    }
    tzx.rom(rom_block(0xFF, {1, 2, 3}));
    libzxf_tape tape{};
    EXPECT_EQ(libzxf_tzx_create(&tape, tzx.bytes.data(), tzx.bytes.size()), ZXF_OK);
    return tape;
}

TEST(ModelChoice, FromWhatTheTapeSaysThenTheLastRunThenTheUsualModel) {
    const struct {
        const char *what;
        std::vector<hw_entry> hardware;
        std::string archive;
        uint32_t available;
        int last_run;
        int model;
        model_reason reason;
    } cases[] = {
        {"uses the 128K's features",
         {{0x01, 0}, {0x03, 1}},
         "",
         ALL_MODELS,
         -1,
         MODEL_128K,
         model_reason::hardware_uses},
        {"first it runs on",
         {{0x04, 2}, {0x01, 0}},
         "",
         ALL_MODELS,
         -1,
         MODEL_PLUS2,
         model_reason::hardware_runs},
        {"runs on the 16K",
         {{0x00, 0}},
         "",
         ALL_MODELS,
         MODEL_128K,
         MODEL_16K,
         model_reason::hardware_runs},
        {"does not run on the 48K",
         {{0x01, 3}},
         "",
         ALL_MODELS,
         -1,
         MODEL_128K,
         model_reason::hardware_excludes},
        {"nor on the 128K",
         {{0x01, 3}, {0x03, 3}},
         "",
         ALL_MODELS,
         -1,
         MODEL_PLUS2,
         model_reason::hardware_excludes},
        {"uses a model not there",
         {{0x08, 1}, {0x03, 0}},
         "",
         ALL_MODELS & ~(1u << MODEL_PENTAGON),
         -1,
         MODEL_128K,
         model_reason::hardware_runs},
        {"the +3 only",
         {{0x05, 1}},
         "",
         ALL_MODELS,
         MODEL_128K,
         MODEL_128K,
         model_reason::last_run},
        {"archive names the 128K",
         {},
         "Arcade (128K)",
         ALL_MODELS,
         MODEL_16K,
         MODEL_128K,
         model_reason::archive},
        {"hardware over archive",
         {{0x01, 1}},
         "128K",
         ALL_MODELS,
         -1,
         MODEL_48K,
         model_reason::hardware_uses},
        {"nothing said",
         {},
         "Arcade",
         ALL_MODELS,
         MODEL_PLUS2,
         MODEL_PLUS2,
         model_reason::last_run},
        {"nothing at all", {}, "", ALL_MODELS, -1, MODEL_48K, model_reason::usual},
    };
    for (const auto &c : cases) {
        libzxf_tape tape = tape_with(c.hardware, c.archive);
        const model_choice choice = model_for_tape(tape, c.available, c.last_run, MODEL_48K);
        EXPECT_EQ(choice.model, c.model) << c.what;
        EXPECT_EQ(choice.reason, c.reason) << c.what;
        libzxf_tape_empty(&tape);
    }
}

TEST(ModelChoice, SaysWhichAndWhy) {
    EXPECT_EQ(model_choice_text({MODEL_128K, model_reason::hardware_uses, -1}),
              "128K \u2014 the tape's hardware block asks for it");
    EXPECT_EQ(model_choice_text({MODEL_128K, model_reason::hardware_excludes, MODEL_48K}),
              "128K \u2014 the tape's hardware block says it does not run on the 48K");
}

libzxf_trainer trainer(std::vector<libzxf_poke> pokes) {
    return {"t", std::move(pokes)};
}

TEST_F(MachineTest, PokesOnThe48KGoToTheirAddresses) {
    std::string why;
    ASSERT_TRUE(pokes_apply(zx,
                            trainer({{POK_NO_BANK, 35899, 0, 53}, {POK_NO_BANK, 0x4000, 0xFF, 0}}),
                            POKE_NO_ASKED_VALUE, why))
        << why;
    EXPECT_EQ(mem_read(zx, 35899), 0);
    EXPECT_EQ(mem_read(zx, 0x4000), 0xFF);
    EXPECT_NE(zx.display.dirty[0], 0u); // the screen byte reached the display
    // Bank 2 of a 48K is its RAM at 0x8000; bank 3 it does not have, and nothing is written.
    ASSERT_TRUE(pokes_apply(zx, trainer({{2, 0x8010, 7, 0}}), POKE_NO_ASKED_VALUE, why));
    EXPECT_EQ(mem_read(zx, 0x8010), 7);
    EXPECT_FALSE(pokes_apply(zx, trainer({{POK_NO_BANK, 40000, 9, 0}, {3, 0xC000, 1, 0}}),
                             POKE_NO_ASKED_VALUE, why));
    EXPECT_NE(why.find("bank 3"), std::string::npos) << why;
    EXPECT_EQ(mem_read(zx, 40000), 0);
}

TEST_F(MachineTest, PokesOnThe128KReachABankNotPagedInAndTakeTheAskedValue) {
    ASSERT_EQ(machine_switch(zx, MODEL_128K), 0);
    port_write(zx, 0x7FFD, 0x01); // bank 1 at 0xC000
    std::string why;
    const libzxf_trainer level =
        trainer({{4, 0xC123, POK_ASK_VALUE, 0}, {POK_NO_BANK, 0xC000, 5, 0}});
    EXPECT_FALSE(pokes_apply(zx, level, POKE_NO_ASKED_VALUE, why));
    EXPECT_NE(why.find("asks for a value"), std::string::npos) << why;
    EXPECT_EQ(zx.ram[1][0], 0);
    ASSERT_TRUE(pokes_apply(zx, level, 42, why)) << why;
    EXPECT_EQ(zx.ram[4][0x0123], 42); // bank 4, not the paged-in bank 1
    EXPECT_EQ(zx.ram[1][0x0123], 0);
    EXPECT_EQ(zx.ram[1][0], 5); // no bank: the address as paged now
    EXPECT_EQ(mem_read(zx, 0xC000), 5);
}

} // namespace
