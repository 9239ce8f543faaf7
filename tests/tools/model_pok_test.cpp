// vexil-run choosing the model a file asks for, and applying a POKE file's trainers.
#include "tests/support/run_tool.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes_to(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

constexpr const char *LOAD_KEYS = " --frames 100 --keys 'load SS+p SS+p ENTER' --after 30";

class ModelChoiceRun : public ::testing::Test {
  protected:
    void SetUp() override {
        records = paging_128k_tape_records(home / "prog.tap");
        ASSERT_EQ(records.size(), 4u); // the BASIC loader and the code, each a header and data
    }
    // The program as a TZX tape whose hardware block holds these (id, state) computer entries.
    std::string tzx_with_hardware(const std::string &name,
                                  const std::vector<std::pair<uint8_t, uint8_t>> &entries) {
        tzx_builder tzx;
        tzx.u8(0x33).u8(static_cast<uint32_t>(entries.size()));
        for (auto [id, state] : entries) tzx.raw({0x00, id, state});
        for (const tape_bytes &r : records) tzx.rom(r);
        write_bytes_to(home / name, tzx.bytes);
        return home / name;
    }
    temp_folder home;
    std::vector<tape_bytes> records;
};

TEST_F(ModelChoiceRun, A128KOnlyTapeWithAHardwareBlockStartsOnThe128K) {
    const std::string asks = tzx_with_hardware("asks.tzx", {{0x01, 3}, {0x03, 1}});
    const struct {
        std::string options;
        int border;
        const char *said;
    } cases[] = {
        {"--tape " + shell_quote(asks), 4, "128K \u2014 the tape's hardware block asks for it"},
        {"--machine auto --tape " + shell_quote(asks), 4, "the tape's hardware block asks"},
        // The same program without the block: nothing asks, the 48K runs it (and says nothing
        // of a model not changed), and it fails there.
        {"--tape " + shell_quote(home / "prog.tap"), 2, nullptr},
        // A fixed choice keeps forcing its model.
        {"--machine 48 --tape " + shell_quote(asks), 2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        tool_result r = run_command(vexil_run(home, c.options + LOAD_KEYS + " --expect-border " +
                                                        std::to_string(c.border)));
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.said)
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("\u2014"), std::string::npos) << r.err;
    }
}

TEST_F(ModelChoiceRun, ASnapshotRunsOnItsOwnModelAndSaysSo) {
    tool_result r = run_command(
        vexil_run(home, "--machine 48 --frames 50 --save " + shell_quote(home / "m48.z80")));
    ASSERT_EQ(r.status, 0) << r.err;
    // Even after a tape asked for the 128K, the snapshot's own 48K runs.
    const std::string asks = tzx_with_hardware("asks.tzx", {{0x03, 1}});
    r = run_command(vexil_run(home, "--load " + shell_quote(home / "m48.z80") + " --tape " +
                                        shell_quote(asks) + " --frames 5 --report json"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"model\":\"48K \u2014 the snapshot is of it\""), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("128K"), std::string::npos) << r.err;
}

TEST(PokRun, TrainersChangeTheMemoryTheyName) {
    temp_folder home;
    write_file(home / "game.pok", "NInfinite lives\r\n"
                                  "M  8 40000 201  0\r\n"
                                  "Z  8 40001  24  0\r\n"
                                  "NStart at level\r\n"
                                  "M  3 49152 256  0\r\n"
                                  "Z  8 16384 255  0\r\n"
                                  "Y\r\n");
    const std::string pok = shell_quote(home / "game.pok");
    // Applied after the snapshot each run starts from (a machine that has booted: the ROM's
    // start clears the RAM).
    for (const char *machine : {"48", "128"}) {
        tool_result r = run_command(
            vexil_run(home, std::string("--machine ") + machine + " --frames 60 --save " +
                                shell_quote(home / (machine + std::string(".z80")))));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The 48K: the addresses as they are.
    tool_result r =
        run_command(vexil_run(home, "--load " + shell_quote(home / "48.z80") + " --pok " + pok +
                                        ":1 --frames 10 --expect-memory 40000=C918"));
    EXPECT_EQ(r.status, 0) << r.err;
    // The 128K: bank 3, not paged in, takes the asked value; bank 8 pokes go where 16384 is.
    r = run_command(vexil_run(home, "--load " + shell_quote(home / "128.z80") + " --pok " + pok +
                                        ":2=42 --frames 10 --expect-memory 16384=FF --dump-ram " +
                                        shell_quote(home / "ram.bin")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> ram = file_bytes(home / "ram.bin");
    ASSERT_EQ(ram.size(), 8u * 16384);
    EXPECT_EQ(ram[3 * 16384], 42);
    EXPECT_NE(ram[0], 42); // bank 0, at 0xC000 after the boot, untouched
    EXPECT_EQ(ram[5 * 16384], 0xFF);
}

TEST(PokRun, WhatCannotBeAppliedIsRefusedWithAMessage) {
    temp_folder home;
    write_file(home / "asks.pok", "NLevel\nZ 8 40000 256 0\nY\n");
    write_file(home / "bad.pok", "NLives\nM 8 40000 0 0\nNTime\nZ 8 40001 0 0\nY\n");
    const struct {
        std::string pok;
        int status;
        const char *said;
    } cases[] = {
        {"bad.pok:1", 1, "line 3 starts a trainer while the one of line 1 has not ended"},
        {"asks.pok:1", 1, "asks for a value (0-255) (give it as FILE:N=VALUE)"},
        {"asks.pok:2", 1, "has 1 trainer: --pok wants one of 1-1"},
        {"missing.pok:1", 1, "missing.pok"},
        {"asks.pok", 2, "--pok wants FILE:N"},
        {"asks.pok:1=300", 2, "--pok wants FILE:N"},
    };
    for (const auto &c : cases) {
        tool_result r = run_command(vexil_run(
            home, "--frames 1 --pok " + shell_quote(home / c.pok) + " --expect-memory 40000=00"));
        EXPECT_EQ(r.status, c.status) << c.pok << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.pok << r.err;
    }
}

} // namespace
