// vexil-run --profile: what each instruction costs, and the profile callgrind_annotate reads.
#include "host/profile.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class ProfileSteps : public MachineTest {
  protected:
    // One step run under the profile; the costs then counted at `address`.
    static profile_costs profiled_step(instruction_profile &profile, uint16_t address) {
        profile.before(zx);
        step();
        profile.after(zx);
        return profile.at(zx, address);
    }
};

} // namespace

// Each instruction's T-states as the Zilog Z80 CPU User Manual gives them, the conditional
// ones both ways; in uncontended memory (0x8000) none of them is counted as the ULA's.
TEST_F(ProfileSteps, UncontendedInstructionsHaveNoContendedPart) {
    struct instruction_case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint8_t f, b;
        uint16_t bc;
        uint32_t tstates;
    };
    const instruction_case cases[] = {
        {"NOP", {0x00}, 0, 0, 0, 4},
        {"DJNZ taken", {0x10, 0xFE}, 0, 2, 0x0200, 13},
        {"DJNZ not taken", {0x10, 0xFE}, 0, 1, 0x0100, 8},
        {"JR NZ taken", {0x20, 0x00}, 0, 0, 0, 12},
        {"JR NZ not taken", {0x20, 0x00}, FLAG_Z, 0, 0, 7},
        {"CALL NC taken", {0xD4, 0x00, 0x90}, 0, 0, 0, 17},
        {"CALL NC not taken", {0xD4, 0x00, 0x90}, FLAG_C, 0, 0, 10},
        {"RET PE not taken", {0xE8}, 0, 0, 0, 5},
        {"RET M taken", {0xF8}, FLAG_S, 0, 0, 11},
        {"LDIR repeating", {0xED, 0xB0}, 0, 0, 2, 21},
        {"LDIR last", {0xED, 0xB0}, 0, 0, 1, 16},
        {"LD (IX+d),n", {0xDD, 0x36, 0x01, 0x55}, 0, 0, 0, 19},
        {"BIT 0,(IY+d)", {0xFD, 0xCB, 0x01, 0x46}, 0, 0, 0, 20},
        {"DD before NOP", {0xDD, 0x00}, 0, 0, 0, 8},
        {"DD before JR Z taken", {0xDD, 0x28, 0x00}, FLAG_Z, 0, 0, 16},
        {"EX (SP),HL", {0xE3}, 0, 0, 0, 19},
        {"OUT (C),A", {0xED, 0x79}, 0, 0, 0xFFFD, 12},
    };
    for (const instruction_case &c : cases) {
        SCOPED_TRACE(c.name);
        instruction_profile profile;
        zx.tstates = 0; // the frame's top border: no contention
        zx.z80.pc = 0x8000;
        zx.z80.sp = 0xF000;
        zx.z80.ix = zx.z80.iy = zx.z80.hl = zx.z80.de = 0x9000;
        zx.z80.f = c.f;
        zx.z80.bc = c.bc;
        if (c.b) zx.z80.b = c.b;
        zx.z80.iff1 = 0;
        for (size_t i = 0; i < c.bytes.size(); i++)
            mem_write(zx, static_cast<uint16_t>(0x8000 + i), c.bytes[i]);
        const profile_costs costs = profiled_step(profile, 0x8000);
        EXPECT_EQ(costs.instructions, 1u);
        EXPECT_EQ(costs.tstates, c.tstates);
        EXPECT_EQ(costs.contended, 0u);
    }
}

// The same instructions in contended memory during the picture: the ULA's waits are counted
// apart, the rest is the instruction's own length. LD A,(HL) at 0x4000 reading 0x4000, from
// T 14335 (the first contended T-state of the 48K): the fetch waits 6 T, the read (at 14345)
// waits 4 (the pattern 6,5,4,3,2,1,0,0 from 14335, at its offset 10 % 8 = 2).
TEST_F(ProfileSteps, ContendedWaitsAreCountedApart) {
    instruction_profile profile;
    poke(0x4000, {0x7E}); // LD A,(HL)
    zx.z80.pc = 0x4000;
    zx.z80.hl = 0x4000;
    zx.z80.iff1 = 0;
    zx.tstates = 14335;
    const profile_costs costs = profiled_step(profile, 0x4000);
    EXPECT_EQ(costs.tstates, 7u + 6u + 4u);
    EXPECT_EQ(costs.contended, 6u + 4u);
}

// The interrupt's acknowledge (13 T-states in IM 1) is the interrupt routine's: counted at
// 0x0038 with no instruction, and nothing of it at the address it interrupted.
TEST_F(ProfileSteps, AcknowledgeIsCountedAtTheInterruptRoutine) {
    instruction_profile profile;
    poke(0x8000, {0x00});
    zx.z80.pc = 0x8000;
    zx.z80.sp = 0xF000;
    zx.z80.im = 1;
    zx.z80.iff1 = zx.z80.iff2 = 1;
    zx.tstates = 0;
    zx.int_pending = 1;
    zx.int_end = 32;
    const profile_costs at_routine = profiled_step(profile, 0x0038);
    EXPECT_EQ(zx.z80.pc, 0x0038);
    EXPECT_EQ(at_routine.tstates, 13u);
    EXPECT_EQ(at_routine.instructions, 0u);
    EXPECT_EQ(profile.at(zx, 0x8000).tstates, 0u);
}

namespace {

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

// The numbers of a callgrind_annotate line ("1,548,000 (64.13%) 20,040,000 (68.2%) 0  f:g"),
// with the function's name after them.
std::vector<uint64_t> annotate_numbers(const std::string &line, std::string &function) {
    std::vector<uint64_t> numbers;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word.front() == '(') continue;
        std::string digits;
        for (char ch : word)
            if (ch != ',') digits += ch;
        if (digits.find_first_not_of("0123456789") != std::string::npos) {
            function = word;
            break;
        }
        numbers.push_back(std::stoull(digits));
    }
    return numbers;
}

// The first function callgrind_annotate lists, with its three counts.
std::string first_function(const std::string &annotated, std::vector<uint64_t> &counts) {
    const size_t header = annotated.find("file:function");
    if (header == std::string::npos) return "";
    size_t at = annotated.find('\n', annotated.find("\n-", header) + 1) + 1;
    std::string function;
    counts = annotate_numbers(annotated.substr(at, annotated.find('\n', at) - at), function);
    return function;
}

} // namespace

// A routine `spin` (LD B,0: 7 T; DJNZ $ 256 times: 255 x 13 + 8 T; RET: 10 T; 3340 T and 258
// instructions a call) called 6000 times: 20,040,000 T-states and 1,548,000 instructions. So
// many that the ROM's start and the BASIC that loads the program (about 1.1 million
// instructions) come after it. The stack is put in uncontended memory.
TEST(VexilRunProfile, HotLoopIsListedFirstWithItsPredictedTStates) {
    struct placement {
        const char *org;
        bool contended; // 0x6000 is in the ULA's RAM, 0x8000 above it
    };
    for (const placement p : {placement{"32768", false}, placement{"24576", true}}) {
        SCOPED_TRACE(p.org);
        temp_folder home;
        write_file(home / "hot.asm", std::string("        org ") + p.org +
                                         "\n"
                                         "start:  ld sp,0\n"
                                         "        ld de,6000\n"
                                         "outer:  call spin\n"
                                         "        dec de\n"
                                         "        ld a,d\n"
                                         "        or e\n"
                                         "        jr nz,outer\n"
                                         "done:   jr done\n"
                                         "spin:   ld b,0\n"
                                         "        djnz $\n"
                                         "        ret\n"
                                         "        end start\n");
        ASSERT_EQ(run_command("pasmo --tapbas --name hot " + shell_quote(home / "hot.asm") + " " +
                              shell_quote(home / "hot.tap") + " " + shell_quote(home / "hot.sym"))
                      .status,
                  0);
        const unsigned done = std::stoul(p.org) + 14; // the address of `done`
        const tool_result run = run_command(
            vexil_run(home, "--tape " + shell_quote(home / "hot.tap") +
                                " --frames 60 --keys 'load SS+p SS+p ENTER' --until-pc " +
                                std::to_string(done) + " --timeout-frames 1000 --profile " +
                                shell_quote(home / "hot.out") + " --symbols " +
                                shell_quote(home / "hot.sym")));
        ASSERT_EQ(run.status, 0) << run.err;
        const tool_result annotated =
            run_command("callgrind_annotate --auto=no " + shell_quote(home / "hot.out"));
        ASSERT_EQ(annotated.status, 0) << annotated.err;
        std::vector<uint64_t> counts;
        EXPECT_EQ(first_function(annotated.out, counts), home / "hot.sym:spin") << annotated.out;
        ASSERT_EQ(counts.size(), 3u) << annotated.out;
        EXPECT_EQ(counts[0], 1548000u);
        EXPECT_EQ(counts[1] - counts[2], 20040000u); // its own T-states, the waits apart
        if (p.contended)
            EXPECT_GT(counts[2], 0u);
        else
            EXPECT_EQ(counts[2], 0u);
    }
}

TEST(VexilRunProfile, BadSymbolFilesAndOptionsAreRefused) {
    temp_folder home;
    write_file(home / "bad.sym", "this is not a symbol file\n");
    tool_result r =
        run_command(vexil_run(home, "--frames 1 --profile " + shell_quote(home / "p.out") +
                                        " --symbols " + shell_quote(home / "bad.sym")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.sym"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(home / "p.out"), ""); // nothing written for a run that did not run
    r = run_command(vexil_run(home, "--frames 1 --profile " + shell_quote(home / "p.out") +
                                        " --symbols " + shell_quote(home / "missing.sym")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.sym"), std::string::npos) << r.err;
    r = run_command(vexil_run(home, "--frames 1 --symbols " + shell_quote(home / "bad.sym")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--profile"), std::string::npos) << r.err;
    // A profile that cannot be written fails the run, and says where.
    r = run_command(vexil_run(home, "--frames 1 --profile " + shell_quote(home / "no/p.out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/p.out"), std::string::npos) << r.err;
}
