// SNA snapshots: a 27-byte register header and raw memory, told apart by the file's length.
#pragma once

#include "libzxf/libzxf.h"

constexpr size_t SNA_HEADER_SIZE = 27;
constexpr size_t SNA_48K_LENGTH = 49179;
constexpr size_t SNA_128K_LENGTH = 131103;
constexpr size_t SNA_128K_LONG_LENGTH = 147487;
constexpr uint32_t SNA_TSTATES = 69664;

// The record must have been prepared with libzxf_snap_init. Pages attached before an error
// stay attached; release them with libzxf_snap_destroy. `detail` names the field that failed.
libzxf_error libzxf_sna_read(const uint8_t *buffer, size_t length, libzxf_snap *snap);
libzxf_error libzxf_sna_read(const uint8_t *buffer, size_t length, libzxf_snap *snap,
                             libzxf_detail *detail);

libzxf_error libzxf_sna_identify(size_t length, libzxf_snap *snap, libzxf_detail *detail = nullptr);
libzxf_error libzxf_sna_read_header(const uint8_t *buffer, size_t length, libzxf_snap *snap,
                                    libzxf_detail *detail = nullptr);
libzxf_error libzxf_sna_read_data(const uint8_t *data, size_t length, libzxf_snap *snap,
                                  libzxf_detail *detail = nullptr);
libzxf_error libzxf_sna_read_128_header(const uint8_t *data, size_t length, libzxf_snap *snap,
                                        libzxf_detail *detail = nullptr);
libzxf_error libzxf_sna_read_128_data(const uint8_t *data, size_t length, libzxf_snap *snap,
                                      libzxf_detail *detail = nullptr);
