// Snapshot files built by the tests, byte by byte, from the formats' own layouts.
#pragma once

#include <cstdint>
#include <vector>

using bytes = std::vector<uint8_t>;

// A 48K SNA file: registers in a recognisable pattern, memory filled from `seed`, SP = 0xFF00
// with the program counter 0x1234 stacked there.
bytes make_sna48(uint8_t seed = 1);
// A 128K SNA file with the given paging byte; `long_form` gives the 147487-byte layout (the
// paged-in page repeated).
bytes make_sna128(uint8_t paging, bool long_form);
// A version-1 Z80 file (48K) of a memory image, compressed or raw.
bytes make_z80_v1(const bytes &image, bool compressed);
// The extended header of a version 2 (L = 23) or 3 (L = 54) file with the given hardware code,
// with no memory blocks.
bytes make_z80_header(int version, uint8_t hardware);
// Appends a memory block: compressed when `compress`, else raw (length 0xFFFF).
void add_z80_block(bytes &file, int page, const bytes &data, bool compress);
// A 16384-byte page with a mix of runs and noise.
bytes sample_page(uint8_t seed);
// Writes a file; true on success.
bool write_bytes(const char *path, const bytes &data);
