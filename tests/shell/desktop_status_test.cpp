// The status line's place within the tape's current block, for each kind of block that has one.
#include "libzxf/tape.h"
#include "shell/desktop_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(TapeBlockPercent, CountsDataBytesPulsesOrBitsAndNothingForOtherBlocks) {
    struct row {
        int type;
        int byte_index;
        uint32_t length, count, bit_total;
        uint64_t play_index;
        int percent;
    };
    constexpr row ROWS[] = {
        {BLOCK_ROM, -1, 19, 0, 0, 0, 0},         // pilot: no byte read yet
        {BLOCK_ROM, 9, 20, 0, 0, 0, 45},         // part-way through the data
        {BLOCK_TURBO, 100, 100, 0, 0, 0, 100},   // the last byte done, the pause to come
        {BLOCK_PURE_DATA, 3, 4, 0, 0, 0, 75},    //
        {BLOCK_ROM, 5, 0, 0, 0, 0, -1},          // no data at all
        {BLOCK_PULSES, 0, 0, 10, 0, 4, 40},      // pulses played of the sequence
        {BLOCK_PZX_PULSES, 0, 0, 3, 0, 3, 100},  //
        {BLOCK_PZX_DATA, 0, 0, 0, 800, 200, 25}, // bits
        {BLOCK_PAUSE, 0, 1000, 0, 0, 0, -1},     // no place to show
        {BLOCK_PURE_TONE, 0, 0, 0, 0, 0, -1},    //
    };
    for (const row &r : ROWS) {
        libzxf_tape_block b{};
        b.type = r.type;
        b.byte_index = r.byte_index;
        b.length = r.length;
        b.count = r.count;
        b.bit_total = r.bit_total;
        b.play_index = r.play_index;
        EXPECT_EQ(block_percent(&b), r.percent) << "type 0x" << std::hex << r.type;
    }
    EXPECT_EQ(block_percent(nullptr), -1);
}

} // namespace
