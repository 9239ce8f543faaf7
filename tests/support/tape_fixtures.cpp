#include "tests/support/tape_fixtures.h"

#include "tests/support/run_tool.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <zlib.h>

tzx_builder::tzx_builder() {
    static constexpr uint8_t HEADER[10] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    bytes.assign(HEADER, HEADER + sizeof HEADER);
}

tzx_builder &tzx_builder::u8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}
tzx_builder &tzx_builder::u16(uint32_t v) {
    return u8(v).u8(v >> 8);
}
tzx_builder &tzx_builder::u24(uint32_t v) {
    return u16(v).u8(v >> 16);
}
tzx_builder &tzx_builder::u32(uint32_t v) {
    return u16(v).u16(v >> 16);
}
tzx_builder &tzx_builder::raw(const tape_bytes &data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}
tzx_builder &tzx_builder::text(const std::string &t) {
    u8(static_cast<uint32_t>(t.size()));
    return raw(tape_bytes(t.begin(), t.end()));
}

tzx_builder &tzx_builder::rom(const tape_bytes &data, uint32_t pause) {
    return u8(0x10).u16(pause).u16(static_cast<uint32_t>(data.size())).raw(data);
}

tzx_builder &tzx_builder::turbo(const tape_bytes &data, uint32_t pilot_count, uint32_t last_bits,
                                uint32_t pause) {
    return u8(0x11)
        .u16(2168)
        .u16(667)
        .u16(735)
        .u16(855)
        .u16(1710)
        .u16(pilot_count)
        .u8(last_bits)
        .u16(pause)
        .u24(static_cast<uint32_t>(data.size()))
        .raw(data);
}

tzx_builder &tzx_builder::turbo_like_rom(const tape_bytes &data, uint32_t pause) {
    return turbo(data, (data[0] & 0x80) ? 3223 : 8063, 8, pause);
}

tzx_builder &tzx_builder::pure_tone(uint32_t pulse, uint32_t count) {
    return u8(0x12).u16(pulse).u16(count);
}

tzx_builder &tzx_builder::pulses(const std::vector<uint32_t> &list) {
    u8(0x13).u8(static_cast<uint32_t>(list.size()));
    for (uint32_t p : list) u16(p);
    return *this;
}

tzx_builder &tzx_builder::pure_data(const tape_bytes &data, uint32_t last_bits, uint32_t pause) {
    return u8(0x14)
        .u16(855)
        .u16(1710)
        .u8(last_bits)
        .u16(pause)
        .u24(static_cast<uint32_t>(data.size()))
        .raw(data);
}

tzx_builder &tzx_builder::pause(uint32_t ms) {
    return u8(0x20).u16(ms);
}
tzx_builder &tzx_builder::jump(int offset) {
    return u8(0x23).u16(static_cast<uint32_t>(offset) & 0xFFFF);
}
tzx_builder &tzx_builder::loop_start(uint32_t count) {
    return u8(0x24).u16(count);
}
tzx_builder &tzx_builder::loop_end() {
    return u8(0x25);
}
tzx_builder &tzx_builder::comment(const std::string &t) {
    return u8(0x30).text(t);
}

tape_bytes make_tap(const std::vector<tape_bytes> &blocks) {
    tape_bytes tap;
    for (const tape_bytes &b : blocks) {
        tap.push_back(static_cast<uint8_t>(b.size()));
        tap.push_back(static_cast<uint8_t>(b.size() >> 8));
        tap.insert(tap.end(), b.begin(), b.end());
    }
    return tap;
}

std::vector<tape_bytes> tap_records(const tape_bytes &tap) {
    std::vector<tape_bytes> out;
    size_t at = 0;
    while (at + 2 <= tap.size()) {
        size_t n = tap[at] | tap[at + 1] << 8;
        if (at + 2 + n > tap.size()) return {};
        out.emplace_back(tap.begin() + static_cast<long>(at + 2),
                         tap.begin() + static_cast<long>(at + 2 + n));
        at += 2 + n;
    }
    return at == tap.size() ? out : std::vector<tape_bytes>{};
}

tape_bytes rom_block(uint8_t flag, const tape_bytes &payload) {
    tape_bytes b{flag};
    uint8_t parity = flag;
    for (uint8_t v : payload) {
        b.push_back(v);
        parity ^= v;
    }
    b.push_back(parity);
    return b;
}

namespace {

void put_u16(tape_bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(tape_bytes &b, uint32_t v) {
    put_u16(b, v);
    put_u16(b, v >> 16);
}
void put_symbols(tape_bytes &b, const std::vector<symbol_def> &symbols, uint32_t pulses) {
    for (const symbol_def &s : symbols) {
        b.push_back(s.flags);
        for (uint32_t i = 0; i < pulses; i++) put_u16(b, i < s.pulses.size() ? s.pulses[i] : 0);
    }
}

} // namespace

tzx_builder &tzx_builder::direct(uint32_t tstates_per_sample, uint32_t pause,
                                 const tape_bytes &samples, uint32_t last_bits) {
    return u8(0x15)
        .u16(tstates_per_sample)
        .u16(pause)
        .u8(last_bits)
        .u24(static_cast<uint32_t>(samples.size()))
        .raw(samples);
}

tzx_builder &tzx_builder::csw(uint32_t pause, uint32_t rate, uint32_t compression, uint32_t pulses,
                              const tape_bytes &payload) {
    return u8(0x18)
        .u32(static_cast<uint32_t>(payload.size()) + 10)
        .u16(pause)
        .u24(rate)
        .u8(compression)
        .u32(pulses)
        .raw(payload);
}

tzx_builder &tzx_builder::set_level(int level) {
    return u8(0x2B).u32(1).u8(static_cast<uint32_t>(level));
}

tzx_builder &tzx_builder::call_sequence(const std::vector<int> &offsets) {
    u8(0x26).u16(static_cast<uint32_t>(offsets.size()));
    for (int o : offsets) u16(static_cast<uint32_t>(o) & 0xFFFF);
    return *this;
}

tape_bytes generalized_body(uint32_t pause, const std::vector<symbol_def> &pilot_symbols,
                            uint32_t pilot_pulses,
                            const std::vector<std::pair<uint8_t, uint16_t>> &pilot_runs,
                            const std::vector<symbol_def> &data_symbols, uint32_t data_pulses,
                            uint32_t data_total, const tape_bytes &stream) {
    tape_bytes b;
    put_u16(b, pause);
    put_u32(b, static_cast<uint32_t>(pilot_runs.size()));
    b.push_back(static_cast<uint8_t>(pilot_pulses));
    b.push_back(static_cast<uint8_t>(pilot_symbols.size()));
    put_u32(b, data_total);
    b.push_back(static_cast<uint8_t>(data_pulses));
    b.push_back(static_cast<uint8_t>(data_symbols.size()));
    if (!pilot_runs.empty()) {
        put_symbols(b, pilot_symbols, pilot_pulses);
        for (auto [symbol, count] : pilot_runs) {
            b.push_back(symbol);
            put_u16(b, count);
        }
    }
    if (data_total) {
        put_symbols(b, data_symbols, data_pulses);
        b.insert(b.end(), stream.begin(), stream.end());
    }
    return b;
}

tzx_builder &tzx_builder::generalized_rom(const tape_bytes &record, uint32_t pause) {
    const uint16_t pilot = (record[0] & 0x80) ? 3223 : 8063;
    tape_bytes body = generalized_body(pause, {{0, {2168}}, {0, {667, 735}}}, 2,
                                       {{0, pilot}, {1, 1}}, {{0, {855, 855}}, {0, {1710, 1710}}},
                                       2, static_cast<uint32_t>(record.size() * 8), record);
    return u8(0x19).u32(static_cast<uint32_t>(body.size())).raw(body);
}

pzx_builder &pzx_builder::block(const char *tag, const tape_bytes &body) {
    bytes.insert(bytes.end(), tag, tag + 4);
    put_u32(bytes, static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
}

pzx_builder &pzx_builder::header(const std::string &info) {
    tape_bytes body = {1, 0};
    body.insert(body.end(), info.begin(), info.end());
    return block("PZXT", body);
}

pzx_builder &pzx_builder::pulses(const std::vector<std::pair<uint32_t, uint32_t>> &runs) {
    tape_bytes body;
    for (auto [count, duration] : runs) {
        // A long pulse needs the count word too, or its first word would read as a count.
        if (count > 1 || duration >= 0x8000) put_u16(body, 0x8000 | count);
        if (duration >= 0x8000) {
            put_u16(body, 0x8000 | duration >> 16);
            put_u16(body, duration & 0xFFFF);
        } else {
            put_u16(body, duration);
        }
    }
    return block("PULS", body);
}

pzx_builder &pzx_builder::data(const tape_bytes &data, uint32_t bits, int initial_level,
                               uint32_t tail, const std::vector<uint32_t> &zero,
                               const std::vector<uint32_t> &one) {
    tape_bytes body;
    put_u32(body, bits | (initial_level ? 0x80000000u : 0));
    put_u16(body, tail);
    body.push_back(static_cast<uint8_t>(zero.size()));
    body.push_back(static_cast<uint8_t>(one.size()));
    for (uint32_t p : zero) put_u16(body, p);
    for (uint32_t p : one) put_u16(body, p);
    body.insert(body.end(), data.begin(), data.end());
    return block("DATA", body);
}

pzx_builder &pzx_builder::pause(uint32_t duration, int level) {
    tape_bytes body;
    put_u32(body, duration | (level ? 0x80000000u : 0));
    return block("PAUS", body);
}

pzx_builder &pzx_builder::browse(const std::string &text) {
    return block("BRWS", tape_bytes(text.begin(), text.end()));
}

pzx_builder &pzx_builder::stop(uint32_t flags) {
    tape_bytes body;
    put_u16(body, flags);
    return block("STOP", body);
}

tape_bytes csw_rle(const std::vector<uint32_t> &samples) {
    tape_bytes rle;
    for (uint32_t s : samples) {
        if (s >= 1 && s <= 255) {
            rle.push_back(static_cast<uint8_t>(s));
        } else {
            rle.push_back(0);
            put_u32(rle, s);
        }
    }
    return rle;
}

tape_bytes zlib_compress(const tape_bytes &data) {
    uLongf size = compressBound(data.size());
    tape_bytes out(size);
    if (compress2(out.data(), &size, data.data(), data.size(), 9) != Z_OK) return {};
    out.resize(size);
    return out;
}

namespace {

tape_bytes csw_signature() {
    const char *text = "Compressed Square Wave";
    tape_bytes b(text, text + std::strlen(text));
    b.push_back(0x1A);
    return b;
}

} // namespace

tape_bytes make_csw_v1(uint32_t rate, int initial_level, const tape_bytes &rle) {
    tape_bytes b = csw_signature();
    b.push_back(1); // version 1.01
    b.push_back(1);
    put_u16(b, rate);
    b.push_back(1); // RLE
    b.push_back(static_cast<uint8_t>(initial_level ? 1 : 0));
    b.insert(b.end(), 3, 0);
    b.insert(b.end(), rle.begin(), rle.end());
    return b;
}

tape_bytes make_csw_v2(uint32_t rate, uint32_t compression, int initial_level, uint32_t pulses,
                       const tape_bytes &payload) {
    tape_bytes b = csw_signature();
    b.push_back(2);
    b.push_back(0);
    put_u32(b, rate);
    put_u32(b, pulses);
    b.push_back(static_cast<uint8_t>(compression));
    b.push_back(static_cast<uint8_t>(initial_level ? 1 : 0));
    b.push_back(3); // header extension
    const char app[16] = "vexil tests";
    b.insert(b.end(), app, app + 16);
    b.insert(b.end(), {7, 7, 7});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

std::vector<uint32_t> rom_signal(const tape_bytes &record) {
    std::vector<uint32_t> pulses((record[0] & 0x80) ? 3223 : 8063, 2168);
    pulses.push_back(667);
    pulses.push_back(735);
    for (uint8_t byte : record) {
        for (int bit = 7; bit >= 0; bit--) {
            uint32_t p = (byte >> bit) & 1 ? 1710 : 855;
            pulses.push_back(p);
            pulses.push_back(p);
        }
    }
    return pulses;
}

std::vector<uint32_t> to_samples(const std::vector<uint32_t> &tstates, uint32_t rate) {
    std::vector<uint32_t> samples;
    uint64_t total = 0, done = 0;
    for (uint32_t t : tstates) {
        total += t;
        uint64_t upto = (total * rate + 1750000) / 3500000;
        samples.push_back(static_cast<uint32_t>(upto - done));
        done = upto;
    }
    return samples;
}

std::vector<tape_bytes> paging_128k_tape_records(const std::string &tap) {
    constexpr const char *PROGRAM = "        org 32768\n"
                                    "start:  di\n"
                                    "        ld bc,0x7FFD\n"
                                    "        ld a,0x11\n"
                                    "        out (c),a\n"
                                    "        ld a,0x55\n"
                                    "        ld (0xC000),a\n"
                                    "        ld a,0x13\n"
                                    "        out (c),a\n"
                                    "        ld a,0xAA\n"
                                    "        ld (0xC000),a\n"
                                    "        ld a,0x11\n"
                                    "        out (c),a\n"
                                    "        ld a,(0xC000)\n"
                                    "        cp 0x55\n"
                                    "        ld a,4\n"
                                    "        jr z,show\n"
                                    "        ld a,2\n"
                                    "show:   out (254),a\n"
                                    "loop:   jr loop\n"
                                    "        end start\n";
    const std::string source = tap + ".asm";
    std::ofstream(source) << PROGRAM;
    if (run_command("pasmo --tapbas " + shell_quote(source) + " " + shell_quote(tap)).status != 0)
        return {};
    std::ifstream in(tap, std::ios::binary);
    return tap_records(tape_bytes((std::istreambuf_iterator<char>(in)), {}));
}
