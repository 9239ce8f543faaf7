#include "libzxf/rzx.h"
#include "tests/libzxf/reader_checks.h"
#include "tests/support/rzx_fixtures.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

libzxf_error read(const rzx_bytes &file, libzxf_rzx &out, libzxf_detail *detail = nullptr) {
    return libzxf_rzx_read(file.data(), file.size(), &out, detail);
}

// The RZX reader in the shape the shared reader checks take.
libzxf_error read_as_snapshot_reader(const uint8_t *data, size_t length, libzxf_snap *) {
    libzxf_rzx rzx;
    return libzxf_rzx_read(data, length, &rzx);
}

rzx_bytes frame_bytes(const libzxf_rzx_input &input, const libzxf_rzx_frame &f) {
    const uint8_t *at = libzxf_rzx_frame_inputs(input, f);
    return rzx_bytes(at, at + f.in_count);
}

const rzx_bytes SNAPSHOT_FILE = {'Z', 'X', 'S', 'T', 1, 4, 1, 0, 9, 8, 7};

// Every kind of block: the creator, snapshots raw and compressed, input blocks raw and
// compressed with repeated frames (one repeating across blocks), security and unknown blocks.
rzx_bytes every_block_kind() {
    rzx_builder b(12, 1);
    b.creator("Tester", 2, 7).snapshot("SZX", SNAPSHOT_FILE, true);
    b.input(123, {{100, {1, 2, 3}}, {200, {}, true}, {300, {}}, {400, {9}}}, false);
    b.block(0x20, {0, 0, 0, 0, 0, 0, 0, 0}).block(0x21, {1, 2, 3});
    b.snapshot("z80", SNAPSHOT_FILE, false);
    b.input(7, {{50, {}, true}, {60, {4, 5}}, {70, {}, true}}, true);
    b.block(0x99, {1, 2, 3, 4});
    return b.bytes;
}

TEST(RzxRead, EveryBlockKind) {
    libzxf_rzx rzx;
    ASSERT_EQ(read(every_block_kind(), rzx), ZXF_OK);
    EXPECT_EQ(rzx.minor, 12);
    EXPECT_EQ(rzx.flags, 1u);
    EXPECT_EQ(rzx.creator, "Tester");
    EXPECT_EQ(rzx.creator_major, 2);
    EXPECT_EQ(rzx.creator_minor, 7);
    ASSERT_EQ(rzx.snapshots.size(), 2u);
    EXPECT_EQ(rzx.snapshots[0].extension, "szx");
    EXPECT_EQ(rzx.snapshots[0].data, SNAPSHOT_FILE);
    EXPECT_EQ(rzx.snapshots[1].extension, "z80");
    EXPECT_EQ(rzx.snapshots[1].data, SNAPSHOT_FILE);

    ASSERT_EQ(rzx.inputs.size(), 2u);
    const libzxf_rzx_input &first = rzx.inputs[0];
    EXPECT_EQ(first.tstates, 123u);
    ASSERT_EQ(first.frames.size(), 4u);
    const std::vector<std::pair<int, rzx_bytes>> expected_first = {
        {100, {1, 2, 3}}, {200, {1, 2, 3}}, {300, {}}, {400, {9}}};
    for (size_t i = 0; i < expected_first.size(); i++) {
        EXPECT_EQ(first.frames[i].fetches, expected_first[i].first) << i;
        EXPECT_EQ(frame_bytes(first, first.frames[i]), expected_first[i].second) << i;
    }
    EXPECT_TRUE(first.frames[1].repeated);
    // A block's repeated first frame takes the last block's last frame's bytes.
    const libzxf_rzx_input &second = rzx.inputs[1];
    ASSERT_EQ(second.frames.size(), 3u);
    EXPECT_EQ(frame_bytes(second, second.frames[0]), (rzx_bytes{9}));
    EXPECT_EQ(frame_bytes(second, second.frames[1]), (rzx_bytes{4, 5}));
    EXPECT_EQ(frame_bytes(second, second.frames[2]), (rzx_bytes{4, 5}));
    EXPECT_EQ(second.frames[2].fetches, 70);

    // Every block listed in order; the three skipped ones said.
    std::vector<uint8_t> ids;
    for (const libzxf_rzx_block &block : rzx.blocks) ids.push_back(block.id);
    EXPECT_EQ(ids, (std::vector<uint8_t>{0x10, 0x30, 0x80, 0x20, 0x21, 0x30, 0x80, 0x99}));
    EXPECT_TRUE(rzx.blocks[1].compressed);
    EXPECT_FALSE(rzx.blocks[2].compressed);
    ASSERT_EQ(rzx.notices.size(), 3u);
    EXPECT_NE(rzx.notices[0].find("security"), std::string::npos) << rzx.notices[0];
    EXPECT_NE(rzx.notices[2].find("0x99"), std::string::npos) << rzx.notices[2];
}

TEST(RzxRead, ExternalSnapshotIsNamed) {
    libzxf_rzx rzx;
    rzx_builder b;
    b.external_snapshot("games/start.z80", 0xDEADBEEF).input(0, {{10, {}}}, false);
    ASSERT_EQ(read(b.bytes, rzx), ZXF_OK);
    ASSERT_EQ(rzx.snapshots.size(), 1u);
    EXPECT_TRUE(rzx.snapshots[0].external);
    EXPECT_EQ(rzx.snapshots[0].path, "games/start.z80");
    EXPECT_EQ(rzx.snapshots[0].checksum, 0xDEADBEEFu);
}

TEST(RzxRead, VersionsAndSignature) {
    const struct {
        rzx_bytes header;
        libzxf_error result;
    } cases[] = {
        {{'R', 'Z', 'X', '!', 0, 12, 0, 0, 0, 0}, ZXF_OK},
        {{'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0}, ZXF_OK},
        {{'R', 'Z', 'X', '!', 0, 14, 0, 0, 0, 0}, ZXF_ERR_UNKNOWN_DATA},
        {{'R', 'Z', 'X', '!', 1, 12, 0, 0, 0, 0}, ZXF_ERR_UNKNOWN_DATA},
        {{'R', 'Z', 'X', '?', 0, 13, 0, 0, 0, 0}, ZXF_ERR_BAD_SIGNATURE},
        {{'R', 'Z', 'X', '!', 0, 13, 0, 0, 0}, ZXF_ERR_BAD_SIGNATURE},
    };
    for (const auto &c : cases) {
        rzx_bytes file = c.header;
        rzx_builder frames;
        frames.input(0, {{10, {1}}}, false);
        if (file.size() == RZX_HEADER_SIZE) // a header cut short stays alone
            file.insert(file.end(), frames.bytes.begin() + 10, frames.bytes.end());
        libzxf_rzx rzx;
        libzxf_detail detail{};
        EXPECT_EQ(read(file, rzx, &detail), c.result)
            << int(c.header[4]) << "." << int(c.header[5]);
        if (c.result == ZXF_ERR_UNKNOWN_DATA) {
            EXPECT_NE(std::string(detail.text).find("version"), std::string::npos) << detail.text;
        }
    }
}

TEST(RzxRead, BrokenFilesAreRefusedWithTheirPlace) {
    const auto with_input = [](rzx_builder b) { return b.input(0, {{1, {}}}, false).bytes; };
    rzx_bytes bomb(RZX_MAX_INPUT_BLOCK + 4096, 0); // frames of no reads: a 4-byte frame each
    const struct {
        const char *what;
        rzx_bytes file;
        libzxf_error result;
        const char *detail;
    } cases[] = {
        {"no input block", rzx_builder().creator("x", 1, 0).bytes, ZXF_ERR_CORRUPT_DATA,
         "no input recording"},
        {"a length past the end", with_input(rzx_builder().block(0x10, {1, 2}, 500)),
         ZXF_ERR_CORRUPT_DATA, "block 0 (ID 0x10) at offset 10: its length 500"},
        {"a length below the head", with_input(rzx_builder().block(0x99, {}, 3)),
         ZXF_ERR_CORRUPT_DATA, "its length 3"},
        {"a cut block head", rzx_builder().input(0, {{1, {}}}, false).block(0x80, {}).bytes,
         ZXF_ERR_CORRUPT_DATA, "shorter than its head"},
        {"a short creator", with_input(rzx_builder().block(0x10, {'a'})), ZXF_ERR_CORRUPT_DATA,
         "creator block"},
        {"a snapshot of the wrong length",
         [] {
             rzx_builder b;
             b.snapshot("szx", {1, 2, 3}, false);
             b.bytes[10 + 13] = 9; // its head says 9 bytes
             return b.input(0, {{1, {}}}, false).bytes;
         }(),
         ZXF_ERR_CORRUPT_DATA, "not the 9"},
        {"damaged compressed frames",
         [] {
             rzx_builder b;
             b.input(0, {{1, {1, 2, 3, 4, 5}}, {2, {6, 7}}}, true);
             b.bytes[b.bytes.size() - 3] ^= 0xFF;
             return b.bytes;
         }(),
         ZXF_ERR_CORRUPT_DATA, "block 0 (ID 0x80)"},
        {"more frames than the data holds",
         [] {
             rzx_builder b;
             b.input(0, {{1, {}}}, false);
             b.bytes[10 + 5] = 200; // frame count
             return b.bytes;
         }(),
         ZXF_ERR_CORRUPT_DATA, "cannot fit"},
        {"port reads cut short",
         [] {
             rzx_builder b;
             b.input(0, {{1, {1, 2, 3}}}, false);
             b.bytes.pop_back();
             b.bytes[11] = static_cast<uint8_t>(b.bytes[11] - 1); // the block's length
             return b.bytes;
         }(),
         ZXF_ERR_CORRUPT_DATA, "port reads are cut short"},
        {"encrypted frames", rzx_builder().input(0, {{1, {}}}, false, 1).bytes,
         ZXF_ERR_UNKNOWN_DATA, "encrypted"},
        // Zeros compress a thousandfold: the reader stops at its limit, not at the memory's.
        {"frames expanding past the limit",
         [&bomb] {
             // 0xFFFFFF frames from T-state 0, compressed.
             rzx_bytes body = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
             const rzx_bytes packed = zlib_compress(bomb);
             body.insert(body.end(), packed.begin(), packed.end());
             return rzx_builder().block(0x80, body).bytes;
         }(),
         ZXF_ERR_CORRUPT_DATA, "expands to more than"},
    };
    for (const auto &c : cases) {
        libzxf_rzx rzx;
        libzxf_detail detail{};
        EXPECT_EQ(read(c.file, rzx, &detail), c.result) << c.what;
        EXPECT_NE(std::string(detail.text).find(c.detail), std::string::npos)
            << c.what << ": " << detail.text;
        EXPECT_TRUE(rzx.inputs.empty()) << c.what << ": the output is untouched";
    }
}

TEST(RzxRead, TruncatedCorruptedAndOutOfMemoryCopiesAreSafe) {
    const rzx_bytes file = every_block_kind();
    // Whole at the ends of the blocks that follow the first input block.
    std::set<size_t> complete;
    libzxf_rzx rzx;
    ASSERT_EQ(read(file, rzx), ZXF_OK);
    for (size_t i = 3; i < rzx.blocks.size(); i++) complete.insert(rzx.blocks[i].offset);
    expect_truncations_fail(read_as_snapshot_reader, file, complete);
    expect_corruptions_safe(read_as_snapshot_reader, file, 400);
}

TEST(RzxWrite, ReadsBackWithRepeatsAndCompression) {
    libzxf_rzx rzx;
    rzx.creator = "Vexilmo";
    rzx.creator_major = 1;
    libzxf_rzx_snapshot snapshot;
    snapshot.extension = "szx";
    snapshot.data = SNAPSHOT_FILE;
    rzx.snapshots.push_back(snapshot);
    libzxf_rzx_input input;
    input.tstates = 42;
    const std::vector<std::pair<uint16_t, rzx_bytes>> frames = {
        {17000, {0xBF, 0xFF}}, {17001, {0xBF, 0xFF}}, {5, {}}, {6, {}}, {9, {1}}};
    for (const auto &[fetches, ins] : frames) {
        input.frames.push_back({fetches, static_cast<uint16_t>(ins.size()),
                                static_cast<uint32_t>(input.inputs.size())});
        input.inputs.insert(input.inputs.end(), ins.begin(), ins.end());
    }
    rzx.inputs.push_back(input);
    rzx.blocks = {{RZX_BLOCK_SNAPSHOT, 0, 0, 0}, {RZX_BLOCK_INPUT, 0, 0, 0}};
    uint8_t *out = nullptr;
    size_t length = 0;
    ASSERT_EQ(libzxf_rzx_write(rzx, &out, &length), ZXF_OK);
    const rzx_bytes file(out, out + length);
    libzxf_free(out);

    // The header, and the creator block first, as the format lays them out.
    ASSERT_GT(file.size(), 39u);
    EXPECT_EQ(rzx_bytes(file.begin(), file.begin() + 6), (rzx_bytes{'R', 'Z', 'X', '!', 0, 13}));
    EXPECT_EQ(file[10], 0x10);
    EXPECT_EQ(file[11], 29);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[15])), "Vexilmo");

    libzxf_rzx again;
    ASSERT_EQ(read(file, again), ZXF_OK);
    ASSERT_EQ(again.inputs.size(), 1u);
    EXPECT_EQ(again.inputs[0].tstates, 42u);
    ASSERT_EQ(again.inputs[0].frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(again.inputs[0].frames[i].fetches, frames[i].first) << i;
        EXPECT_EQ(frame_bytes(again.inputs[0], again.inputs[0].frames[i]), frames[i].second) << i;
    }
    // The second frame repeats the first's reads; frames of no reads are written as they are.
    EXPECT_TRUE(again.inputs[0].frames[1].repeated);
    EXPECT_FALSE(again.inputs[0].frames[3].repeated);
    EXPECT_TRUE(again.blocks[1].compressed && again.blocks[2].compressed);
    EXPECT_EQ(again.snapshots[0].data, SNAPSHOT_FILE);
}

} // namespace
