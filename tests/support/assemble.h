// Z80 programs for the tests, assembled by pasmo at test time.
#pragma once

#include "core/machine.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct assembled {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint16_t> labels; // from pasmo's symbol file
};

// Assembles `source` (pasmo syntax) and returns the bytes and the labels.
inline assembled assemble_with_labels(const std::string &source) {
    temp_folder dir;
    std::ofstream(dir / "t.asm") << source;
    tool_result r = run_command("pasmo " + shell_quote(dir / "t.asm") + " " +
                                shell_quote(dir / "t.bin") + " " + shell_quote(dir / "t.sym"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    assembled out;
    std::ifstream in(dir / "t.bin", std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Lines of "name EQU 08005H".
    std::ifstream sym(dir / "t.sym");
    std::string name, equ, value;
    while (sym >> name >> equ >> value)
        if (equ == "EQU" && !value.empty() && (value.back() == 'H' || value.back() == 'h'))
            out.labels[name] =
                static_cast<uint16_t>(std::stoul(value.substr(0, value.size() - 1), nullptr, 16));
    return out;
}

// Assembles `source` and returns the bytes.
inline std::vector<uint8_t> assemble(const std::string &source) {
    return assemble_with_labels(source).bytes;
}

// Assembles `source` into dir/name.tap, a tape that loads and starts it (pasmo's BASIC loader:
// CLEAR, LOAD ""CODE, RANDOMIZE USR), and returns its path.
inline std::string assemble_loader_tape(const temp_folder &dir, const std::string &name,
                                        const std::string &source) {
    std::ofstream(dir / (name + ".asm")) << source;
    const std::string tape = dir / (name + ".tap");
    const tool_result r = run_command("pasmo --tapbas " + shell_quote(dir / (name + ".asm")) + " " +
                                      shell_quote(tape));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return tape;
}

// Stores code through the machine's write path.
inline void place(machine &zx, uint16_t origin, const std::vector<uint8_t> &code) {
    for (size_t i = 0; i < code.size(); i++)
        mem_write(zx, static_cast<uint16_t>(origin + i), code[i]);
}
