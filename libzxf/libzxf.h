// The format library: snapshot and tape files on memory buffers. It never opens files.
#pragma once

#include <cstddef>
#include <cstdint>

using libzxf_error = int;

enum : int {
    ZXF_OK = 0,
    ZXF_ERR_NO_MEMORY = 1,
    ZXF_ERR_UNKNOWN_DATA = 2,
    ZXF_ERR_CORRUPT_DATA = 3,
    ZXF_ERR_BAD_SIGNATURE = 4,
    ZXF_ERR_LOGIC = -1,
};

constexpr size_t LIBZXF_PAGE_SIZE = 16384;
constexpr size_t LIBZXF_48K_IMAGE = 49152;

// The complete state of a machine as the snapshot formats carry it.
struct libzxf_snap {
    // LIBZXF_MACHINE_* (libzxf/machines.h): a machine with figures there (the readers refuse
    // the others).
    int machine;
    uint8_t a, f;
    uint16_t bc, de, hl;
    uint8_t a_alt, f_alt;
    uint16_t bc_alt, de_alt, hl_alt;
    uint16_t ix, iy;
    uint8_t i, r;
    uint16_t sp, pc;
    uint8_t iff1, iff2;
    uint8_t im;
    uint8_t *pages[8]; // RAM pages; null where absent
    uint8_t ula_out;
    uint32_t tstates;
    uint8_t port_7ffd;
    uint8_t ay_selected;
    uint8_t ay_regs[16];
    uint8_t port_1ffd;
    int z80_version;
    int z80_compressed;
    // Carried by SZX only; zero from the other formats.
    uint16_t memptr;  // the Z80's internal WZ register
    uint8_t q;        // the flags the last instruction set, 0 when it left F alone
    uint8_t ei_delay; // the last instruction was EI: no interrupt before the next one
    uint8_t halted;   // executing HALT (the program counter is past it)
    uint8_t issue2;   // issue 2 keyboard (48K)
    uint8_t kempston; // a Kempston joystick interface is fitted
    // ULAplus (SZX's palette block): whether the file carries it, the palette on (1) or off,
    // the register port's last byte and the 64 GGGRRRBB entries.
    uint8_t ulaplus;
    uint8_t ulaplus_mode;
    uint8_t ulaplus_register;
    uint8_t ulaplus_palette[64];
};

extern int libzxf_log_enabled;

// Every field zero (48K, no pages), so that fields a reader does not set are never garbage.
int libzxf_snap_init(libzxf_snap *snap);
// Releases the pages a reader attached; the pointers are left as they were.
int libzxf_snap_destroy(libzxf_snap *snap);
const char *libzxf_error_message(int code);
int libzxf_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Why a reader refused its input, for the person who gave it the file: the place (a block and
// its offset, a header field) and what is wrong there. Readers take one as an optional last
// argument; the text is empty when the error code says all there is (no memory, another
// format's signature). Blocks are numbered from 0, as `vexil-run --tape-info` lists them.
constexpr size_t LIBZXF_DETAIL_SIZE = 200;
struct libzxf_detail {
    char text[LIBZXF_DETAIL_SIZE];
};
// Logs `reader`'s failure, writes the same words into `detail` when one is given, and returns
// `code`.
libzxf_error libzxf_fail(libzxf_detail *detail, libzxf_error code, const char *reader,
                         const char *format, ...) __attribute__((format(printf, 4, 5)));
// Puts the place before what the detail says ("block 3 (ID 0x11) at offset 52: ..."); a
// detail that is null or says nothing is left alone.
void libzxf_detail_place(libzxf_detail *detail, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Empties a detail (when given), as every reader does before it starts.
void libzxf_detail_clear(libzxf_detail *detail);
libzxf_error libzxf_split_to_48k_pages(libzxf_snap *snap, const uint8_t *data);
// Makes room for `requested` bytes at *position; may move the buffer and the position with it.
libzxf_error libzxf_grow_buffer(uint8_t **buffer, size_t requested, uint8_t **position,
                                size_t *allocated);
// Bytes appended to a buffer that grows as needed; whoever takes `buffer` frees it.
struct libzxf_output {
    uint8_t *buffer = nullptr;
    uint8_t *position = nullptr;
    size_t allocated = 0;

    libzxf_error put(const void *data, size_t n);
    size_t used() const { return buffer ? static_cast<size_t>(position - buffer) : 0; }
};
int libzxf_put_u16le(uint8_t *at, uint16_t value);
uint16_t libzxf_get_u16le(const uint8_t *at);
void libzxf_put_u32le(uint8_t *at, uint32_t value);
uint32_t libzxf_get_u32le(const uint8_t *at);

// The library's allocator. Everything the library hands out is released with libzxf_free.
void *libzxf_malloc(size_t size);
void *libzxf_realloc(void *block, size_t size);
void libzxf_free(void *block);

// Test hook: the n-th allocation from now fails (n >= 1); 0 turns failures off. The count of
// allocations since the last call is kept in libzxf_alloc_calls. Both count the calling
// thread's allocations alone.
void libzxf_fail_allocation(long n);
extern thread_local long libzxf_alloc_calls;
