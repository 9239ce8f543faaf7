// TZX and TAP images built by the tests from the formats' own layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using tape_bytes = std::vector<uint8_t>;

// A TZX image under construction: the header, then blocks appended in order.
struct tzx_builder {
    tape_bytes bytes;

    tzx_builder(); // the header, version 1.20

    tzx_builder &u8(uint32_t v);
    tzx_builder &u16(uint32_t v);
    tzx_builder &u24(uint32_t v);
    tzx_builder &u32(uint32_t v);
    tzx_builder &raw(const tape_bytes &data);
    tzx_builder &text(const std::string &t);

    tzx_builder &rom(const tape_bytes &data, uint32_t pause = 1000);
    // A turbo block with the ROM's own timings: a ROM block the trap cannot take.
    tzx_builder &turbo_like_rom(const tape_bytes &data, uint32_t pause = 1000);
    tzx_builder &turbo(const tape_bytes &data, uint32_t pilot_count, uint32_t last_bits,
                       uint32_t pause);
    tzx_builder &pure_tone(uint32_t pulse, uint32_t count);
    tzx_builder &pulses(const std::vector<uint32_t> &list);
    tzx_builder &pure_data(const tape_bytes &data, uint32_t last_bits, uint32_t pause);
    tzx_builder &pause(uint32_t ms);
    tzx_builder &jump(int offset);
    tzx_builder &loop_start(uint32_t count);
    tzx_builder &loop_end();
    tzx_builder &comment(const std::string &t);
};

// A TAP image of the given blocks (each: flag, payload, checksum).
tape_bytes make_tap(const std::vector<tape_bytes> &blocks);
// The records of a TAP image; empty if it is not one.
std::vector<tape_bytes> tap_records(const tape_bytes &tap);
// A block as the ROM saves it: flag, payload, XOR checksum.
tape_bytes rom_block(uint8_t flag, const tape_bytes &payload);
