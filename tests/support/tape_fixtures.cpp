#include "tests/support/tape_fixtures.h"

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
