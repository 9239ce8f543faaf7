// Writes the fuzz targets' seed corpus: small valid files of each kind.
#include "libzxf/audio_tape.h"
#include "libzxf/machines.h"
#include "libzxf/pok.h"
#include "libzxf/rzx.h"
#include "libzxf/symbols.h"
#include "libzxf/szx.h"
#include "libzxf/z80.h"
#include "tests/support/rzx_fixtures.h"
#include "tests/support/snapshot_fixtures.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// A seed of a machine's snapshot is only worth its place when it reads as that machine.
void expect_machine(libzxf_error (*read)(const uint8_t *, size_t, libzxf_snap *), const bytes &seed,
                    int machine) {
    // The checks use EXPECT, not ASSERT, so a failed read still goes on to the destroy call and
    // the caller goes on to its next seed. The machine number also indexes LIBZXF_MACHINES, so it
    // has to be a valid index before the failure message can be built.
    libzxf_snap snap;
    libzxf_snap_init(&snap);
    EXPECT_EQ(read(seed.data(), seed.size(), &snap), ZXF_OK) << LIBZXF_MACHINES[machine].name;
    EXPECT_EQ(snap.machine, machine);
    libzxf_snap_destroy(&snap);
}

// Creates the kind's directory when needed and writes one file into it. ASSERT_TRUE returns only
// from this function, so after a failed write the test records the failure and still tries the
// later seeds.
void put(const std::string &kind, const std::string &name, const bytes &data) {
    std::string dir = std::string(VEXIL_FUZZ_SEEDS) + "/" + kind;
    // mkdir makes one level at a time, so the root comes before the kind's directory. Its result
    // is ignored because both exist from the second seed on; a directory that could not be made
    // shows up as a failed write.
    mkdir(VEXIL_FUZZ_SEEDS, 0755);
    mkdir(dir.c_str(), 0755);
    ASSERT_TRUE(write_bytes((dir + "/" + name).c_str(), data)) << dir;
}

// Each kind is a subdirectory. Tapes go both under their own format and under "tape_play", so
// there the names must differ between formats or one seed would overwrite another.
TEST(FuzzSeeds, Written) {
    put("sna", "48k.sna", make_sna48());
    put("sna", "128k.sna", make_sna128(0x03, false));
    put("sna", "128k-long.sna", make_sna128(0x05, false));

    put("szx", "48k.szx", make_szx(0, true));
    put("szx", "128k-raw.szx", make_szx(1, false));
    // The 16K (the 48K's blocks under id 0) and the Pentagon 128 (the 128K's under id 7).
    bytes szx16 = make_szx(0, true);
    // Byte 6 is the machine id in the file's header. The blocks after it stay as they were built,
    // so this byte alone decides which machine the reader reports.
    szx16[6] = 0;
    put("szx", "16k.szx", szx16);
    bytes pentagon = make_szx(1, true);
    pentagon[6] = 7;
    put("szx", "pentagon.szx", pentagon);
    expect_machine(libzxf_szx_read, szx16, LIBZXF_MACHINE_16K);
    expect_machine(libzxf_szx_read, pentagon, LIBZXF_MACHINE_PENTAGON);

    bytes image(49152, 0);
    // Every 97th byte gets the low byte of its own offset, so offset 291 holds 0x23. The 96 zeros
    // between them give the compressed form runs to shorten, with single bytes in between.
    for (size_t i = 0; i < image.size(); i += 97) image[i] = static_cast<uint8_t>(i);
    put("z80", "v1-compressed.z80", make_z80_v1(image, true));
    put("z80", "v1-raw.z80", make_z80_v1(image, false));
    bytes quiet(16384, 0);
    // The .z80 compression marks a run with two 0xED bytes. A lone 0xED right before a run of
    // zeros is its awkward case, since the byte after it must not be taken into a run.
    quiet[5] = 0xED;
    quiet[77] = 0x12;
    bytes v2 = make_z80_header(2, 3);
    // In a 128K file the block number is the RAM bank plus 3, so 3 to 10 cover banks 0 to 7.
    for (int page = 3; page <= 10; page++) add_z80_block(v2, page, quiet, true);
    put("z80", "v2-128k.z80", v2);
    bytes v3 = make_z80_header(3, 0);
    // In a 48K file, blocks 4, 5 and 8 are the memory at 0x8000, 0xC000 and 0x4000. The last is
    // added with the flag off, so one file mixes both block forms.
    add_z80_block(v3, 4, quiet, true);
    add_z80_block(v3, 5, quiet, true);
    add_z80_block(v3, 8, quiet, false);
    put("z80", "v3-48k.z80", v3);
    bytes v3_16k = make_z80_header(3, 0);
    v3_16k[37] = 0x80; // "modify hardware": the 16K
    // Block 8 is the 16K at 0x4000, all the RAM this machine has, so no other page is added.
    add_z80_block(v3_16k, 8, quiet, true);
    put("z80", "v3-16k.z80", v3_16k);
    bytes v3_pentagon = make_z80_header(3, 9);
    for (int page = 3; page <= 10; page++) add_z80_block(v3_pentagon, page, quiet, true);
    put("z80", "v3-pentagon.z80", v3_pentagon);
    expect_machine(libzxf_z80_read, v3_16k, LIBZXF_MACHINE_16K);
    expect_machine(libzxf_z80_read, v3_pentagon, LIBZXF_MACHINE_PENTAGON);

    tape_bytes header =
        rom_block(0x00, {0, 'v', 'e', 'x', 'i', 'l', ' ', ' ', ' ', ' ', ' ', 4, 0, 0x0A, 0, 4, 0});
    tape_bytes body = rom_block(0xFF, {0x00, 0x0A, 0x02, 0x00});
    tape_bytes tap = make_tap({header, body});
    tzx_builder tzx;
    tzx.rom(header)
        .turbo_like_rom(body)
        .pure_tone(2168, 20)
        .pulses({667, 735})
        .pure_data({0xA5, 0x5A}, 5, 10);
    // Jumps count in blocks, so a jump of 1 goes on to the next block and stays inside the loop,
    // which runs twice.
    tzx.pause(10).u8(0x21).text("group").u8(0x22).loop_start(2).jump(1).pause(1).loop_end();
    // Block lengths are written by hand and must match what follows. The 5 after 0x28 is one count
    // byte, a two-byte offset, and "s" with its length byte, which text() adds.
    tzx.u8(0x28).u16(5).u8(1).u16(1).text("s").u8(0x2A).u32(0).comment("c\rd").u8(0x31).u8(2).text(
        "m");
    tzx.u8(0x32).u16(4).u8(1).u8(0).text("a").u8(0x33).u8(1).raw({0, 1, 2});
    tzx.u8(0x35).raw(tape_bytes(16, 'i')).u32(2).raw({1, 2}).pause(0);
    for (const char *kind : {"tap", "tape_play"}) put(kind, "basic.tap", tap);
    for (const char *kind : {"tzx", "tape_play"}) put(kind, "kinds.tzx", tzx.bytes);

    // The recorded, generalized and flow-control kinds of TZX 1.20.
    std::vector<uint32_t> samples = to_samples(rom_signal(body), 44100);
    tape_bytes rle = csw_rle(samples);
    tzx_builder recorded;
    recorded.set_level(0).generalized_rom(header, 5).direct(79, 1, {0xF0, 0x3C, 0xA0}, 5);
    // The same pulses twice, first as plain run lengths (1), then as those run lengths under zlib
    // (2). Both pass the same count because it counts pulses, not stored bytes.
    recorded.csw(2, 44100, 1, static_cast<uint32_t>(samples.size()), rle);
    recorded.csw(2, 44100, 2, static_cast<uint32_t>(samples.size()), zlib_compress(rle));
    // Call offsets count from the call block itself, so 2 steps over the pause to the tone, and
    // the 0x27 after the tone returns.
    recorded.call_sequence({2, 3}).pause(0).pure_tone(100, 3).u8(0x27).pulses({5, 6}).u8(0x27);
    recorded.u8(0x16).u32(2).raw({1, 2}).u8(0x34).raw(tape_bytes(8, 3)).u8(0x40).u8(0).u24(1);
    // The 9 is the single body byte announced by the 24-bit length of the 0x40 block before it.
    recorded.u8(9).u8(0x4B).u32(1).u8(7);
    for (const char *kind : {"tzx", "tape_play"}) put(kind, "recorded.tzx", recorded.bytes);

    // Blocks whose fields do not hold all their bytes, and a joined file's marker.
    tzx_builder kept;
    kept.u8(0x2A).u32(2).raw({1, 2}).u8(0x2B).u32(2).raw({3, 4}).comment("a\nb");
    // The length 7 is the 5 bytes of the selection plus the two zeros that no field claims.
    kept.u8(0x28).u16(7).u8(1).u16(1).text("s").raw({0, 0}).rom(header);
    // These ten bytes are a TZX file header, as left in the middle when files are joined end to
    // end. Its first letter, 'Z' (0x5A), then stands where a block id is read.
    kept.raw({0x5A, 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 10})
        .u8(0x32)
        .u16(2)
        .u8(1)
        .u8(0)
        .text("z");
    for (const char *kind : {"tzx", "tape_play"}) put(kind, "kept.tzx", kept.bytes);

    pzx_builder pzx;
    // The explicit length 10 keeps the text after the embedded zero byte; without it the string
    // would end at "vexil". Each pulse pair is a repeat count and a duration.
    pzx.header(std::string("vexil\0seed", 10)).pulses({{20, 2168}, {1, 667}, {1, 735}});
    pzx.data(body, static_cast<uint32_t>(body.size() * 8), 1, 945, {855, 855}, {1710, 1710});
    // XTRA is not a standard PZX tag, and the duration 0x12345 is too large for one 16-bit word,
    // so it needs the longer encoding.
    pzx.pause(3500, 0).browse("point").block("XTRA", {1}).stop(1).pulses({{2, 0x12345}});
    for (const char *kind : {"pzx", "tape_play"}) put(kind, "blocks.pzx", pzx.bytes);

    const auto pulses = static_cast<uint32_t>(samples.size());
    for (const char *kind : {"csw", "tape_play"}) {
        put(kind, "v1.csw", make_csw_v1(44100, 1, rle));
        put(kind, "v2-zrle.csw", make_csw_v2(44100, 2, 0, pulses, zlib_compress(rle)));
        // The same run lengths at half the sample rate, so each pulse lasts twice as long.
        put(kind, "v2-rle.csw", make_csw_v2(22050, 1, 1, pulses, rle));
    }

    // The level detector's: a rate chooser (938 * 47 = 44086 Hz), then 16-bit samples of a
    // pilot tone, a sync pulse and bits, with a DC offset; and the same quiet and inverted.
    for (int scale : {1, -8}) {
        bytes recording = {0xAA, 0x03};
        int level = 1;
        auto pulse = [&](int samples) {
            for (int i = 0; i < samples; i++) {
                // Scale 1 swings between 15000 and -9000. Scale -8 gives 1500 and 4500: inverted,
                // and never below zero, so a detector that compares with zero would find no edges
                // in it.
                const int v = 3000 + (level ? 12000 : -12000) / scale;
                // Low byte first: -9000 is stored as D8 DC.
                recording.push_back(static_cast<uint8_t>(v));
                recording.push_back(static_cast<uint8_t>(v >> 8));
            }
            level = !level;
        };
        // At 44086 Hz, 27 samples are about 2143 T-states of a 3.5 MHz clock, near the ROM's 2168
        // pilot pulse. The 8 and 9 stand for the sync pulses, and 11 and 21 for the 855 and 1710
        // of a bit's two equal pulses.
        for (int i = 0; i < 100; i++) pulse(27);
        pulse(8);
        pulse(9);
        for (int bit : {0, 1, 1, 0, 1, 0, 0, 1}) pulse(bit ? 21 : 11), pulse(bit ? 21 : 11);
        pulse(400);
        // The two rate bytes at the front are not samples, so size and copy both skip them: 6748
        // bytes give 3373 samples.
        std::vector<int16_t> samples((recording.size() - 2) / 2);
        std::memcpy(samples.data(), recording.data() + 2, samples.size() * 2);
        libzxf_tape tape{};
        EXPECT_EQ(libzxf_audio_tape_create(&tape, samples.data(), samples.size(), 44086), ZXF_OK);
        EXPECT_GT(list_length(tape.blocks), 0);
        libzxf_tape_empty(&tape);
        put("audio_tape", scale == 1 ? "tone.raw" : "quiet-inverted.raw", recording);
    }

    // Each symbol seed reads: a seed the reader refuses tries only its first line.
    const auto text = [](const std::string &t) {
        // The lambda returns a value, which ASSERT does not allow, so a refused text is reported
        // and still written.
        libzxf_symbols table;
        EXPECT_EQ(
            libzxf_symbols_read(reinterpret_cast<const uint8_t *>(t.data()), t.size(), &table),
            ZXF_OK)
            << t;
        return bytes(t.begin(), t.end());
    };
    put("symbols", "pasmo.sym", text("done\t\tEQU 0800EH\nspin\t\tEQU 08010H\n"));
    put("symbols", "sjasmplus.sym", text("; File main.asm\nstart: EQU 0x00008000\n"));
    put("symbols", "z88dk.map",
        text("_main = $8000 ; addr, public, , main_c, code_compiler, main.c:5\n"
             "CRT_ORG = $8000 ; const, public, , crt0, , crt0.asm:3\n"));
    // The F and T lines place code at 32768 in page 2, while the E line is a constant and has page
    // -1.
    put("symbols", "sjasmplus.sld",
        text("|SLD.data.version|1\n||||||Z|pages.size:16384\n"
             "main.asm|3||0|2|32768|F|,start,\nmain.asm|3:1:9||0|2|32768|T|\n"
             "main.asm|9||0|-1|5|E|,COUNT,,+equ\n"));

    // Each POKE seed reads: one of 48K pokes, one of banked and asked ones, with CR LF lines.
    const auto pok = [](const std::string &t) {
        libzxf_pokes pokes;
        EXPECT_EQ(libzxf_pok_read(reinterpret_cast<const uint8_t *>(t.data()), t.size(), &pokes),
                  ZXF_OK)
            << t;
        return bytes(t.begin(), t.end());
    };
    put("pok", "48k.pok", pok("NInfinite lives\nM  8 35899   0  53\nZ  8 35900   0 201\nY\n"));
    // The value 256 marks a poke that asks for its value. The last poke sits at the upper limits,
    // address 65535 and original 255.
    put("pok", "128k.pok",
        pok("NLevel\r\nZ  3 49152 256  1\r\nNTime\r\nM  8 40000 201  0\r\nZ  0 65535   0 "
            "255\r\nY\r\n"));
    // Input recordings: an embedded snapshot, raw and compressed frames with repeats, a
    // security block; and one whose snapshot is a separate file.
    rzx_builder rzx;
    rzx.creator("seed", 1, 0).snapshot("szx", make_szx(0, true), true);
    rzx.input(4, {{100, {0xBF, 0xFF}}, {90, {}, true}, {80, {}}}, false).block(0x21, {1, 2});
    // This block opens with a repeated frame, so there is no earlier frame in the same block to
    // repeat.
    rzx.input(0, {{70, {}, true}, {60, {1, 2, 3}}}, true);
    put("rzx", "kinds.rzx", rzx.bytes);
    rzx_builder external(12);
    external.external_snapshot("start.z80", 1).input(0, {{10, {0x1F}}}, false);
    put("rzx", "external.rzx", external.bytes);
    // No start.z80 is written anywhere here, so the external recording has to read without its
    // snapshot.
    for (const bytes &seed : {rzx.bytes, external.bytes}) {
        libzxf_rzx read;
        EXPECT_EQ(libzxf_rzx_read(seed.data(), seed.size(), &read), ZXF_OK);
    }
}

} // namespace
