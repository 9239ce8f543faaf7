#include "libzxf/machines.h"
#include "libzxf/szx.h"
#include "tests/libzxf/reader_checks.h"
#include "tests/support/snapshot_fixtures.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

libzxf_error read(const bytes &file, libzxf_snap &snap) {
    libzxf_snap_init(&snap);
    return libzxf_szx_read(file.data(), file.size(), &snap);
}

bytes write(const libzxf_snap &snap) {
    uint8_t *out = nullptr;
    size_t length = 0;
    EXPECT_EQ(libzxf_szx_write(&out, &length, &snap), ZXF_OK);
    bytes file(out, out + length);
    libzxf_free(out);
    return file;
}

struct block_view {
    std::string id;
    size_t at; // of the body
    size_t size;
};

std::vector<block_view> blocks_of(const bytes &file) {
    std::vector<block_view> blocks;
    for (size_t at = 8; at + 8 <= file.size();) {
        size_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                      static_cast<size_t>(file[at + 7]) << 24;
        blocks.push_back({std::string(file.begin() + at, file.begin() + at + 4), at + 8, size});
        at += 8 + size;
    }
    return blocks;
}

TEST(Szx, ReadsBothMachinesRawAndCompressed) {
    for (int machine : {0, 1}) {
        for (bool compressed : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "machine " << machine << " compressed " << compressed);
            libzxf_snap snap;
            ASSERT_EQ(read(make_szx(machine, compressed), snap), ZXF_OK);
            EXPECT_EQ(snap.machine, machine);
            EXPECT_EQ(snap.a, 0x11);
            EXPECT_EQ(snap.f, 0x22);
            EXPECT_EQ(snap.bc, 0x3344);
            EXPECT_EQ(snap.hl, 0x7788);
            EXPECT_EQ(snap.a_alt, 0x99);
            EXPECT_EQ(snap.f_alt, 0xAA);
            EXPECT_EQ(snap.hl_alt, 0xF00F);
            EXPECT_EQ(snap.ix, 0x1357);
            EXPECT_EQ(snap.iy, 0x2468);
            EXPECT_EQ(snap.sp, 0x7FF0);
            EXPECT_EQ(snap.pc, 0x8123);
            EXPECT_EQ(snap.i, 0x3F);
            EXPECT_EQ(snap.r, 0x85);
            EXPECT_EQ(snap.iff1, 1);
            EXPECT_EQ(snap.im, 2);
            EXPECT_EQ(snap.tstates, 1000u);
            EXPECT_EQ(snap.memptr, 0x5A5A);
            EXPECT_EQ(snap.ei_delay, 1);
            EXPECT_EQ(snap.halted, 0);
            EXPECT_EQ(snap.q, 0);
            EXPECT_EQ(snap.ula_out, 0x14); // border 4, EAR bit of the last OUT
            EXPECT_EQ(snap.port_7ffd, machine ? 0x13 : 0);
            EXPECT_EQ(snap.ay_selected, machine ? 9 : 0);
            EXPECT_EQ(snap.ay_regs[15], machine ? 75 : 0);
            EXPECT_EQ(snap.issue2, machine ? 0 : 1); // a 48K property only
            for (int page = 0; page < 8; page++) {
                bool present = machine || page == 0 || page == 2 || page == 5;
                ASSERT_EQ(snap.pages[page] != nullptr, present) << page;
                if (present) {
                    EXPECT_EQ(std::memcmp(snap.pages[page],
                                          sample_page(static_cast<uint8_t>(0x60 + page)).data(),
                                          16384),
                              0)
                        << page;
                }
            }
            libzxf_snap_destroy(&snap);
        }
    }
}

// The fixture's file for a header machine id: the 48K's blocks for the 16K and 48K, the 128K's
// for the paged machines.
bytes szx_of(uint8_t szx_id, bool compressed = true) {
    const bool paged = szx_id != SZX_MACHINE_16K && szx_id != SZX_MACHINE_48K;
    bytes f = make_szx(paged ? 1 : 0, compressed);
    f[6] = szx_id;
    return f;
}

// The file without its RAMP block for `page`.
bytes without_page(const bytes &f, int page) {
    for (const block_view &b : blocks_of(f))
        if (b.id == "RAMP" && f[b.at + 2] == page) {
            bytes cut = f;
            cut.erase(cut.begin() + static_cast<long>(b.at - 8),
                      cut.begin() + static_cast<long>(b.at + b.size));
            return cut;
        }
    return f;
}

size_t z80r_at(const bytes &f) {
    for (const block_view &b : blocks_of(f))
        if (b.id == "Z80R") return b.at;
    return 0;
}

void set_tstates(bytes &f, uint32_t t) {
    const size_t at = z80r_at(f) + 29;
    for (int i = 0; i < 4; i++) f[at + i] = static_cast<uint8_t>(t >> (8 * i));
}

// Each header id with figures reads as its machine, with the pages, paging and AY of its kind
// and a T-state within its own frame.
TEST(Szx, ReadsEachMachineId) {
    struct {
        uint8_t szx_id;
        int machine;
    } cases[] = {
        {SZX_MACHINE_16K, LIBZXF_MACHINE_16K},
        {SZX_MACHINE_48K, LIBZXF_MACHINE_48K},
        {SZX_MACHINE_128K, LIBZXF_MACHINE_128K},
        {SZX_MACHINE_PLUS2, LIBZXF_MACHINE_PLUS2},
        {SZX_MACHINE_PENTAGON128, LIBZXF_MACHINE_PENTAGON},
    };
    for (auto c : cases) {
        const libzxf_machine_figures &m = LIBZXF_MACHINES[c.machine];
        SCOPED_TRACE(m.name);
        bytes f = szx_of(c.szx_id);
        set_tstates(f, m.frame_t - 1);
        libzxf_snap snap;
        ASSERT_EQ(read(f, snap), ZXF_OK);
        EXPECT_EQ(snap.machine, c.machine);
        EXPECT_EQ(snap.tstates, m.frame_t - 1);
        EXPECT_EQ(snap.port_7ffd, m.paged_128 ? 0x13 : 0);
        EXPECT_EQ(snap.ay_regs[15], m.paged_128 ? 75 : 0);
        EXPECT_EQ(snap.issue2, m.paged_128 ? 0 : 1); // a property of the 16K and 48K boards
        for (int page = 0; page < 8; page++)
            EXPECT_EQ(snap.pages[page] != nullptr, libzxf_machine_holds_page(c.machine, page))
                << page;
        EXPECT_EQ(std::memcmp(snap.pages[5], sample_page(0x65).data(), 16384), 0);
        libzxf_snap_destroy(&snap);
        set_tstates(f, m.frame_t);
        EXPECT_EQ(read(f, snap), ZXF_ERR_CORRUPT_DATA) << "a T-state past the frame";
        libzxf_snap_destroy(&snap);
    }
}

// A 16K file needs RAM page 5 alone; the 48K's pages 0 and 2, if it has them, are skipped.
TEST(Szx, SixteenKHoldsOnlyPageFive) {
    const bytes full = szx_of(SZX_MACHINE_16K, false);
    struct {
        const char *name;
        bytes file;
        libzxf_error result;
    } cases[] = {
        {"with pages 0 and 2", full, ZXF_OK},
        {"page 5 alone", without_page(without_page(full, 0), 2), ZXF_OK},
        {"page 5 missing", without_page(full, 5), ZXF_ERR_CORRUPT_DATA},
    };
    for (auto &c : cases) {
        libzxf_snap snap;
        EXPECT_EQ(read(c.file, snap), c.result) << c.name;
        if (c.result == ZXF_OK) {
            for (int page = 0; page < 8; page++)
                EXPECT_EQ(snap.pages[page] != nullptr, page == 5) << c.name << " page " << page;
        }
        libzxf_snap_destroy(&snap);
    }
    // A page no 48K has is as wrong in a 16K file as in a 48K one.
    bytes f = full;
    for (const block_view &b : blocks_of(f))
        if (b.id == "RAMP" && f[b.at + 2] == 0) f[b.at + 2] = 3;
    libzxf_snap snap;
    libzxf_detail detail{};
    libzxf_snap_init(&snap);
    EXPECT_EQ(libzxf_szx_read(f.data(), f.size(), &snap, &detail), ZXF_ERR_CORRUPT_DATA);
    EXPECT_NE(std::string(detail.text).find("RAM page 3 is not in the 16K ZX Spectrum"),
              std::string::npos)
        << detail.text;
    libzxf_snap_destroy(&snap);
}

// What the writer puts down reads back the same; pages that do not shrink are stored raw, and
// the RAM pages come last so that a file cut anywhere is refused.
TEST(Szx, WriterRoundTripsEveryField) {
    for (uint8_t szx_id : {SZX_MACHINE_16K, SZX_MACHINE_48K, SZX_MACHINE_128K, SZX_MACHINE_PLUS2,
                           SZX_MACHINE_PENTAGON128}) {
        SCOPED_TRACE(int(szx_id));
        libzxf_snap snap;
        ASSERT_EQ(read(szx_of(szx_id), snap), ZXF_OK);
        const libzxf_machine_figures &m = LIBZXF_MACHINES[snap.machine];
        const bool machine = m.paged_128;
        const int pages = machine ? 8 : snap.machine == LIBZXF_MACHINE_16K ? 1 : 3;
        uint32_t x = 99;
        for (int i = 0; i < 16384; i++)
            snap.pages[5][i] = static_cast<uint8_t>((x = x * 69069 + 1) >> 24);
        snap.halted = 1;
        snap.ei_delay = 0;
        snap.q = snap.f;
        snap.kempston = 1;
        bytes file = write(snap);
        libzxf_snap again;
        ASSERT_EQ(read(file, again), ZXF_OK);
        const libzxf_snap &b = again;
        EXPECT_EQ(b.machine, snap.machine);
        const std::vector<int> want = {
            snap.a,       snap.f,     snap.bc,     snap.de,     snap.hl,
            snap.a_alt,   snap.f_alt, snap.bc_alt, snap.de_alt, snap.hl_alt,
            snap.ix,      snap.iy,    snap.i,      snap.r,      snap.sp,
            snap.pc,      snap.iff1,  snap.iff2,   snap.im,     static_cast<int>(snap.tstates),
            snap.ei_delay};
        const std::vector<int> got = {b.a,       b.f,      b.bc,    b.de,
                                      b.hl,      b.a_alt,  b.f_alt, b.bc_alt,
                                      b.de_alt,  b.hl_alt, b.ix,    b.iy,
                                      b.i,       b.r,      b.sp,    b.pc,
                                      b.iff1,    b.iff2,   b.im,    static_cast<int>(b.tstates),
                                      b.ei_delay};
        EXPECT_EQ(got, want);
        EXPECT_EQ(b.memptr, 0x5A5A);
        EXPECT_EQ(b.halted, 1);
        EXPECT_EQ(b.q, snap.f);
        EXPECT_EQ(b.kempston, 1);
        EXPECT_EQ(b.issue2, snap.issue2);
        EXPECT_EQ(b.ula_out, snap.ula_out);
        EXPECT_EQ(b.port_7ffd, snap.port_7ffd);
        EXPECT_EQ(b.ay_selected, snap.ay_selected);
        EXPECT_EQ(std::memcmp(b.ay_regs, snap.ay_regs, 16), 0);
        for (int p = 0; p < 8; p++) {
            ASSERT_EQ(again.pages[p] != nullptr, snap.pages[p] != nullptr) << p;
            if (snap.pages[p]) {
                EXPECT_EQ(std::memcmp(again.pages[p], snap.pages[p], 16384), 0) << p;
            }
        }
        std::vector<block_view> blocks = blocks_of(file);
        std::vector<std::string> ids;
        int raw = 0, packed = 0;
        for (const block_view &blk : blocks) {
            ids.push_back(blk.id);
            if (blk.id == "Z80R") {
                EXPECT_EQ(file[blk.at + 33], m.int_length); // chHoldIntReqCycles
            }
            if (blk.id != "RAMP") continue;
            (file[blk.at] & 1 ? packed : raw)++;
            if (!(file[blk.at] & 1)) {
                EXPECT_EQ(file[blk.at + 2], 5);
                EXPECT_EQ(blk.size, 16387u);
            }
        }
        EXPECT_EQ(raw, 1);
        EXPECT_EQ(packed, pages - 1);
        std::vector<std::string> head(ids.begin(), ids.end() - pages);
        std::vector<std::string> expected = {"CRTR", "Z80R", "SPCR", "KEYB",
                                             std::string("JOY\0", 4)};
        if (machine) expected.push_back(std::string("AY\0\0", 4));
        EXPECT_EQ(head, expected);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ZXST");
        EXPECT_EQ(file[6], szx_id);
        libzxf_snap_destroy(&snap);
        libzxf_snap_destroy(&again);
    }
}

TEST(Szx, Rejections) {
    auto with = [](int machine, const std::function<void(bytes &)> &change) {
        bytes f = make_szx(machine, true);
        change(f);
        return f;
    };
    // Offsets in the fixture: the creator block (8 + 8 + 39), then the Z80 registers.
    const size_t z80r = 8 + 8 + 39 + 8;
    auto first_ramp = [](const bytes &f) {
        for (const block_view &b : blocks_of(f))
            if (b.id == "RAMP") return b;
        return block_view{};
    };
    struct {
        const char *name;
        bytes file;
        libzxf_error expected;
    } cases[] = {
        {"empty", bytes(), ZXF_ERR_CORRUPT_DATA},
        {"header only", bytes{'Z', 'X', 'S', 'T', 1, 4, 1, 0}, ZXF_ERR_CORRUPT_DATA},
        {"signature", with(0, [](bytes &f) { f[0] = 'z'; }), ZXF_ERR_BAD_SIGNATURE},
        {"major version 2", with(0, [](bytes &f) { f[4] = 2; }), ZXF_ERR_UNKNOWN_DATA},
        {"+2A", with(1, [](bytes &f) { f[6] = 4; }), ZXF_ERR_UNKNOWN_DATA},
        {"+3", with(1, [](bytes &f) { f[6] = 5; }), ZXF_ERR_UNKNOWN_DATA},
        {"Scorpion", with(1, [](bytes &f) { f[6] = 10; }), ZXF_ERR_UNKNOWN_DATA},
        {"unknown machine", with(1, [](bytes &f) { f[6] = 200; }), ZXF_ERR_UNKNOWN_DATA},
        {"interrupt mode 3", with(0, [&](bytes &f) { f[z80r + 28] = 3; }), ZXF_ERR_CORRUPT_DATA},
        {"T-states past the frame",
         with(0, [&](bytes &f) { f[z80r + 29] = 0x00, f[z80r + 30] = 0x11, f[z80r + 31] = 1; }),
         ZXF_ERR_CORRUPT_DATA},
        {"Z80 block short", with(0, [&](bytes &f) { f[z80r - 4] = 36; }), ZXF_ERR_CORRUPT_DATA},
        {"block past the end", with(0, [&](bytes &f) { f[z80r - 1] = 0x10; }),
         ZXF_ERR_CORRUPT_DATA},
        {"no Z80 block", with(0, [&](bytes &f) { f[z80r - 8] = 'Q'; }), ZXF_ERR_CORRUPT_DATA},
        {"a 48K page missing", with(0, [&](bytes &f) { f[first_ramp(f).at - 8] = 'Q'; }),
         ZXF_ERR_CORRUPT_DATA},
        {"page duplicated", with(0, [&](bytes &f) { f[first_ramp(f).at + 2] = 2; }),
         ZXF_ERR_CORRUPT_DATA},
        {"page 3 on the 48K", with(0, [&](bytes &f) { f[first_ramp(f).at + 2] = 3; }),
         ZXF_ERR_CORRUPT_DATA},
        {"page 8 on the 128K", with(1, [&](bytes &f) { f[first_ramp(f).at + 2] = 8; }),
         ZXF_ERR_CORRUPT_DATA},
        {"compressed data damaged", with(0, [&](bytes &f) { f[first_ramp(f).at + 3] ^= 0x55; }),
         ZXF_ERR_CORRUPT_DATA},
        {"compressed page read as raw", with(0, [&](bytes &f) { f[first_ramp(f).at] = 0; }),
         ZXF_ERR_CORRUPT_DATA},
    };
    for (auto &c : cases) {
        libzxf_snap snap;
        EXPECT_EQ(read(c.file, snap), c.expected) << c.name;
        libzxf_snap_destroy(&snap);
    }
    // A raw page of the wrong size, and a compressed page that expands to less than a page.
    bytes f = make_szx(0, false);
    block_view ramp = first_ramp(f);
    f.erase(f.begin() + static_cast<long>(ramp.at + 3));
    f[ramp.at - 4] = static_cast<uint8_t>(ramp.size - 1);
    f[ramp.at - 3] = static_cast<uint8_t>((ramp.size - 1) >> 8);
    libzxf_snap snap;
    EXPECT_EQ(read(f, snap), ZXF_ERR_CORRUPT_DATA);
    libzxf_snap_destroy(&snap);

    bytes short_page = make_szx(0, false);
    bytes small(16383, 7);
    uLongf n = compressBound(small.size());
    bytes packed(n);
    compress2(packed.data(), &n, small.data(), small.size(), 6);
    packed.resize(n);
    packed.insert(packed.begin(), {1, 0, 0}); // compressed, page 0
    const bytes &body = packed;
    short_page.resize(first_ramp(short_page).at - 8);
    add_szx_block(short_page, "RAMP", body);
    EXPECT_EQ(read(short_page, snap), ZXF_ERR_CORRUPT_DATA);
    libzxf_snap_destroy(&snap);
}

TEST(Szx, OtherMachinesAreNamed) {
    bytes f = make_szx(1, true);
    struct {
        uint8_t id;
        const char *name;
    } cases[] = {{0, "16K ZX Spectrum"}, {1, "48K ZX Spectrum"}, {2, "ZX Spectrum 128"},
                 {5, "ZX Spectrum +3"},  {7, "Pentagon 128"},    {16, "ZX Spectrum 128Ke"}};
    for (auto c : cases) {
        f[6] = c.id;
        ASSERT_NE(libzxf_szx_machine_name(f.data(), f.size()), nullptr) << int(c.id);
        EXPECT_STREQ(libzxf_szx_machine_name(f.data(), f.size()), c.name);
    }
    f[6] = 17;
    EXPECT_EQ(libzxf_szx_machine_name(f.data(), f.size()), nullptr);
    EXPECT_EQ(libzxf_szx_machine_name(f.data(), 7), nullptr);
}

TEST(Szx, BadInputIsRefusedWithinBounds) {
    for (int machine : {0, 1}) {
        libzxf_snap snap;
        ASSERT_EQ(read(make_szx(machine, true), snap), ZXF_OK);
        // Quiet pages keep the file small enough to try every prefix.
        for (uint8_t *page : snap.pages) {
            if (!page) continue;
            std::memset(page, 0, 16384);
            page[77] = 0x12;
            page[16000] = 0xED;
        }
        bytes written = write(snap);
        libzxf_snap_destroy(&snap);
        // Every prefix of a file the writer made is refused, as is every prefix of the fixture.
        expect_truncations_fail(libzxf_szx_read, written, {}, 1);
        expect_truncations_fail(libzxf_szx_read, make_szx(machine, false), {}, 61);
        expect_corruptions_safe(libzxf_szx_read, written, 300);
    }
}

TEST(Szx, EveryAllocationMayFail) {
    for (int machine : {0, 1}) {
        for (bool compressed : {true, false}) {
            const bytes file = make_szx(machine, compressed);
            expect_allocation_failures_reported([&] {
                libzxf_snap snap;
                libzxf_snap_init(&snap);
                libzxf_error e = libzxf_szx_read(file.data(), file.size(), &snap);
                libzxf_snap_destroy(&snap);
                return e;
            });
        }
        libzxf_snap snap;
        ASSERT_EQ(read(make_szx(machine, true), snap), ZXF_OK);
        expect_allocation_failures_reported([&] {
            uint8_t *out = nullptr;
            size_t length = 0;
            libzxf_error e = libzxf_szx_write(&out, &length, &snap);
            libzxf_free(out);
            return e;
        });
        libzxf_snap_destroy(&snap);
    }
}

} // namespace

// ULAplus's palette block: written only for a machine with ULAplus, as flags (bit 0 the palette
// on), the register port's byte, the 64 entries and port 0xFF's byte; read back, and read
// without that last byte too; a block shorter than the entries is refused.
TEST(Szx, PaletteBlockCarriesUlaplus) {
    libzxf_snap snap;
    ASSERT_EQ(read(make_szx(0, false), snap), ZXF_OK);
    EXPECT_EQ(snap.ulaplus, 0);
    for (const block_view &b : blocks_of(write(snap))) EXPECT_NE(b.id, "PLTT");
    snap.ulaplus = 1;
    snap.ulaplus_mode = 1;
    snap.ulaplus_register = 0x2A;
    for (int i = 0; i < 64; i++) snap.ulaplus_palette[i] = static_cast<uint8_t>(i * 4 + 3);
    const bytes file = write(snap);
    bool found = false;
    for (const block_view &b : blocks_of(file)) {
        if (b.id != "PLTT") continue;
        found = true;
        ASSERT_EQ(b.size, 67u);
        EXPECT_EQ(file[b.at], 1);
        EXPECT_EQ(file[b.at + 1], 0x2A);
        EXPECT_EQ(file[b.at + 2 + 63], 63 * 4 + 3);
        EXPECT_EQ(file[b.at + 66], 0);
    }
    EXPECT_TRUE(found);
    libzxf_snap again;
    ASSERT_EQ(read(file, again), ZXF_OK);
    EXPECT_EQ(again.ulaplus, 1);
    EXPECT_EQ(again.ulaplus_mode, 1);
    EXPECT_EQ(again.ulaplus_register, 0x2A);
    EXPECT_EQ(std::memcmp(again.ulaplus_palette, snap.ulaplus_palette, 64), 0);
    libzxf_snap_destroy(&again);
    libzxf_snap_destroy(&snap);

    for (size_t length : {66u, 65u}) {
        bytes f = make_szx(0, false);
        bytes body(length, 0x11);
        body[0] = 0; // the palette off
        add_szx_block(f, "PLTT", body);
        libzxf_snap s;
        EXPECT_EQ(read(f, s), length == 66 ? ZXF_OK : ZXF_ERR_CORRUPT_DATA) << length;
        if (length == 66) {
            EXPECT_EQ(s.ulaplus, 1);
            EXPECT_EQ(s.ulaplus_mode, 0);
            EXPECT_EQ(s.ulaplus_palette[0], 0x11);
        }
        libzxf_snap_destroy(&s);
    }
}
