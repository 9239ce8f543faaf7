// RZX input recordings (format versions 0.12 and 0.13): a 10-byte header ("RZX!", major and
// minor version, a DWORD of flags), then blocks of a 1-byte ID and a DWORD length that counts
// the block's own 5-byte head. Read: the creator (0x10), snapshots (0x30: embedded, raw or
// zlib-compressed, or named as an external file) and input recordings (0x80: frames of a fetch
// count and the bytes the port reads returned, raw or zlib-compressed). Security blocks (0x20,
// 0x21) and unknown blocks are skipped by their length, with a notice. Written: the creator,
// then the snapshots and input recordings in order, both compressed.
#pragma once

#include "libzxf/libzxf.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t RZX_HEADER_SIZE = 10;
constexpr size_t RZX_BLOCK_HEAD = 5;
constexpr uint8_t RZX_MAJOR_VERSION = 0;
constexpr uint8_t RZX_MINOR_VERSION = 13; // written; 12 and 13 are read

enum : uint8_t {
    RZX_BLOCK_CREATOR = 0x10,
    RZX_BLOCK_SECURITY_INFO = 0x20,
    RZX_BLOCK_SECURITY_SIGNATURE = 0x21,
    RZX_BLOCK_SNAPSHOT = 0x30,
    RZX_BLOCK_INPUT = 0x80,
};

// A frame's IN count of 0xFFFF: the frame's port reads returned what the last frame's did.
constexpr uint16_t RZX_REPEAT_INPUTS = 0xFFFF;

// What the reader takes at most from a file (hostile files cannot make it allocate more).
constexpr size_t RZX_MAX_SNAPSHOT = 4u << 20;     // a snapshot, once expanded
constexpr size_t RZX_MAX_INPUT_BLOCK = 32u << 20; // an input block's frames, once expanded

// One frame: the opcode fetches from its interrupt to the next (R's increments, the interrupt
// acknowledge's own not counted), and its port reads' bytes (`in_count` of them from
// `in_start` in the block's `inputs`; a repeated frame points at the last frame's bytes).
struct libzxf_rzx_frame {
    uint16_t fetches = 0;
    uint16_t in_count = 0;
    uint32_t in_start = 0;
    bool repeated = false; // stored as RZX_REPEAT_INPUTS
};

struct libzxf_rzx_input {
    uint32_t tstates = 0; // the T-state counter at the recording's start (in its first frame)
    std::vector<libzxf_rzx_frame> frames;
    std::vector<uint8_t> inputs;
};

struct libzxf_rzx_snapshot {
    std::string extension;     // "szx", "z80" or "sna" as the file says, lower case
    std::vector<uint8_t> data; // embedded: the snapshot file's bytes, expanded
    bool external = false;     // named, not embedded: `path` and `checksum` say which file
    std::string path;
    uint32_t checksum = 0;
};

// A block as the file holds it, for listings.
struct libzxf_rzx_block {
    uint8_t id = 0;
    size_t offset = 0;
    uint32_t length = 0;
    int index = -1; // into snapshots or inputs, by the ID; -1 for the others
    bool compressed = false;
};

struct libzxf_rzx {
    uint8_t major = RZX_MAJOR_VERSION;
    uint8_t minor = RZX_MINOR_VERSION;
    uint32_t flags = 0;
    std::string creator; // empty when the file names none
    uint16_t creator_major = 0, creator_minor = 0;
    std::vector<libzxf_rzx_snapshot> snapshots;
    std::vector<libzxf_rzx_input> inputs;
    std::vector<libzxf_rzx_block> blocks; // every block in file order, skipped ones too
    std::vector<std::string> notices;     // what was skipped, for the person who gave the file
};

// Reads an RZX file into `out` (replaced on success, untouched on failure).
// ZXF_ERR_BAD_SIGNATURE: not an RZX file; ZXF_ERR_UNKNOWN_DATA: another version, or an input
// block whose frames are encrypted; ZXF_ERR_CORRUPT_DATA: a block that breaks the format or
// passes the limits above (`detail` names the block, its offset and what is wrong);
// ZXF_ERR_NO_MEMORY. A file must hold at least one input block.
libzxf_error libzxf_rzx_read(const uint8_t *buffer, size_t length, libzxf_rzx *out,
                             libzxf_detail *detail = nullptr);

// Writes the recording: the header, a creator block naming `rzx.creator`, then every block of
// `rzx.blocks` that is a snapshot (embedded) or an input block, in that order, both compressed.
// On success *buffer is a new block (release with libzxf_free).
libzxf_error libzxf_rzx_write(const libzxf_rzx &rzx, uint8_t **buffer, size_t *length);

// The bytes a frame's port reads returned.
inline const uint8_t *libzxf_rzx_frame_inputs(const libzxf_rzx_input &block,
                                              const libzxf_rzx_frame &frame) {
    return block.inputs.data() + frame.in_start;
}
