// TZX and TAP images built by the tests from the formats' own layouts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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
    // 0x15: the samples as bits, most significant first; `last_bits` used in the last byte.
    tzx_builder &direct(uint32_t tstates_per_sample, uint32_t pause, const tape_bytes &samples,
                        uint32_t last_bits);
    // 0x18: a CSW payload as stored (RLE, or Z-RLE when `compression` is 2).
    tzx_builder &csw(uint32_t pause, uint32_t rate, uint32_t compression, uint32_t pulses,
                     const tape_bytes &payload);
    tzx_builder &set_level(int level);
    tzx_builder &call_sequence(const std::vector<int> &offsets);
    // 0x19 with the ROM's own timings as symbols: a pilot and sync run, one bit per symbol.
    tzx_builder &generalized_rom(const tape_bytes &record, uint32_t pause);
};

// A generalized data block body's parts, for tests that make their own.
struct symbol_def {
    uint8_t flags;
    std::vector<uint32_t> pulses; // padded with 0 to the table's pulse count
};
tape_bytes generalized_body(uint32_t pause, const std::vector<symbol_def> &pilot_symbols,
                            uint32_t pilot_pulses,
                            const std::vector<std::pair<uint8_t, uint16_t>> &pilot_runs,
                            const std::vector<symbol_def> &data_symbols, uint32_t data_pulses,
                            uint32_t data_total, const tape_bytes &stream);

// A PZX image under construction: blocks of tag, DWORD size, body.
struct pzx_builder {
    tape_bytes bytes;
    pzx_builder &block(const char *tag, const tape_bytes &body);
    pzx_builder &header(const std::string &info = "");
    // Runs of (count, duration): each pulse a WORD; counts and long durations as the format
    // encodes them.
    pzx_builder &pulses(const std::vector<std::pair<uint32_t, uint32_t>> &runs);
    pzx_builder &data(const tape_bytes &bytes, uint32_t bits, int initial_level, uint32_t tail,
                      const std::vector<uint32_t> &zero, const std::vector<uint32_t> &one);
    pzx_builder &pause(uint32_t duration, int level);
    pzx_builder &browse(const std::string &text);
    pzx_builder &stop(uint32_t flags);
};

// CSW pulse data: RLE of sample counts (0 and a DWORD for those over 255).
tape_bytes csw_rle(const std::vector<uint32_t> &samples);
tape_bytes zlib_compress(const tape_bytes &data);
tape_bytes make_csw_v1(uint32_t rate, int initial_level, const tape_bytes &rle);
tape_bytes make_csw_v2(uint32_t rate, uint32_t compression, int initial_level, uint32_t pulses,
                       const tape_bytes &payload);

// The signal of a block as the Spectrum ROM saves it: pilot, two sync pulses, two pulses per
// bit, in T-states.
std::vector<uint32_t> rom_signal(const tape_bytes &record);
// Pulse lengths in T-states as sample counts at `rate`, rounded on the running total.
std::vector<uint32_t> to_samples(const std::vector<uint32_t> &tstates, uint32_t rate);

// A TAP image of the given blocks (each: flag, payload, checksum).
tape_bytes make_tap(const std::vector<tape_bytes> &blocks);
// The records of a TAP image; empty if it is not one.
std::vector<tape_bytes> tap_records(const tape_bytes &tap);

// A program that runs only on the 128K: it pages bank 1 and then bank 3 in at 0xC000, writes a
// different byte into each, pages bank 1 back and reads it. On the 128K it reads its own byte
// and turns the border green (4); on the 48K, which has no paging port, both writes went to
// the one RAM there and the border turns red (2). Assembled by `pasmo --tapbas` into the TAP
// file `tap` (its source beside it): the TAP's records (the BASIC loader and the code, each a
// header and data), or none when pasmo failed.
std::vector<tape_bytes> paging_128k_tape_records(const std::string &tap);
// A block as the ROM saves it: flag, payload, XOR checksum.
tape_bytes rom_block(uint8_t flag, const tape_bytes &payload);
