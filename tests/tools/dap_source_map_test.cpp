// Source lines and addresses for the DAP server: from SLD data, and from pasmo's labels matched
// to the lines of the sources that define them.
#include "dap/dap_source_map.h"

#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

libzxf_symbols read_table(const std::string &text) {
    libzxf_symbols table;
    EXPECT_EQ(
        libzxf_symbols_read(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &table),
        ZXF_OK);
    return table;
}

// main.asm: line 2 a comment, 3 and 4 code, 6 code; lib/draw.asm line 2.
const char *const SLD = "|SLD.data.version|1\n"
                        "main.asm|3||0|-1|32768|L|,start,\n"
                        "main.asm|3||0|-1|32768|T|\n"
                        "main.asm|4||0|-1|32770|T|\n"
                        "main.asm|6||0|-1|32773|T|\n"
                        "lib/draw.asm|2||0|-1|40000|T|\n";

struct line_case {
    const char *path; // as the client names it
    int line;
    int address; // -1: none
    int found_line;
};

TEST(DapSourceMap, SldLinesGiveTheFirstAddressAtOrAfterThem) {
    dap_source_map map;
    ASSERT_EQ(map.build(read_table(SLD), "/work/prog", {}, "/elsewhere"), "");
    const line_case cases[] = {
        {"/work/prog/main.asm", 3, 32768, 3},
        {"/work/prog/main.asm", 4, 32770, 4},
        {"/work/prog/main.asm", 1, 32768, 3}, // a comment before the code: its next line
        {"/work/prog/main.asm", 5, 32773, 6}, // a blank between lines of code
        {"/work/prog/main.asm", 7, -1, 0},    // after the last line with code
        {"/work/prog/lib/draw.asm", 2, 40000, 2},
        {"/other/copy/draw.asm", 2, 40000, 2}, // the same file name, as SLD data names files
        {"/work/prog/none.asm", 3, -1, 0},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + ":" + std::to_string(c.line));
        const auto found = map.address_of(c.path, c.line);
        ASSERT_EQ(found.has_value(), c.address >= 0);
        if (!found) continue;
        EXPECT_EQ(found->address, c.address);
        EXPECT_EQ(found->line, c.found_line);
    }
    ASSERT_NE(map.line_at(32770), nullptr);
    EXPECT_EQ(map.line_at(32770)->line, 4);
    EXPECT_EQ(map.line_at(32770)->path, "/work/prog/main.asm");
    EXPECT_EQ(map.line_at(32771), nullptr); // inside an instruction: no line starts there
    EXPECT_EQ(map.files().size(), 2u);
}

TEST(DapSourceMap, PasmoLabelsAreTheLinesThatDefineThem) {
    temp_folder dir;
    write_file(dir / "game.asm", "; the game\n"        // 1
                                 "        org 32768\n" // 2
                                 "Start:  ld a,1\n"    // 3
                                 "  loop: inc a\n"     // 4: after blanks
                                 "        jr loop\n"   // 5
                                 "unused: nop\n"       // 6: not in the symbol file
                                 "LOOP2:\n"            // 7: the file writes it loop2
                                 "        ret\n"       // 8
                                 "data    defb 1\n"    // 9: at the line's start, no colon
                                 "COUNT   equ 5\n"     // 10: a value, not a label
                                 " ld b,(hl)\n");      // 11: after a blank, no colon
    const libzxf_symbols table = read_table("Start\t\tEQU 08000H\n"
                                            "loop\t\tEQU 08002H\n"
                                            "loop2\t\tEQU 08005H\n"
                                            "data\t\tEQU 08006H\n"
                                            "COUNT\t\tEQU 00005H\n"
                                            "ld\t\tEQU 09000H\n");
    dap_source_map map;
    ASSERT_EQ(map.build(table, "/symbols/folder", {"game.asm"}, dir.path()), "");
    const std::string path = dir / "game.asm";
    const line_case cases[] = {
        {path.c_str(), 3, 0x8000, 3},
        {path.c_str(), 4, 0x8002, 4},
        {path.c_str(), 7, 0x8005, 7},
        // Between labels nothing says which line has which code: not snapped to the next.
        {path.c_str(), 5, -1, 0},
        {path.c_str(), 6, -1, 0},
        {path.c_str(), 1, -1, 0},
        {path.c_str(), 9, 0x8006, 9},
        {path.c_str(), 10, -1, 0},
        {path.c_str(), 11, -1, 0},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto found = map.address_of(c.path, c.line);
        ASSERT_EQ(found.has_value(), c.address >= 0);
        if (found) {
            EXPECT_EQ(found->address, c.address);
        }
    }
    ASSERT_NE(map.line_at(0x8002), nullptr);
    EXPECT_EQ(map.line_at(0x8002)->line, 4);
    EXPECT_EQ(map.line_at(0x8001), nullptr);
}

TEST(DapSourceMap, MissingSourceIsNamed) {
    dap_source_map map;
    const std::string err =
        map.build(read_table("start EQU 08000H\n"), "/", {"gone.asm"}, "/no/such/folder");
    EXPECT_NE(err.find("/no/such/folder/gone.asm"), std::string::npos) << err;
}

TEST(DapSourceMap, PathsAreMadeAbsoluteAndNormal) {
    EXPECT_EQ(dap_absolute_path("src/../main.asm", "/work/prog"), "/work/prog/main.asm");
    EXPECT_EQ(dap_absolute_path("/abs/./x.asm", "/work"), "/abs/x.asm");
}

} // namespace
