/*
 * Reads RZX input recordings into a libzxf_rzx and writes one back to a new buffer. Reading goes
 * through read_blocks, which checks the header and hands each block to the reader for its ID; that
 * reader adds a snapshot or an input recording to its list and stores the position in the block
 * entry, so `blocks` keeps the order of the file. Writing follows those entries and positions to
 * put the blocks out in the same order, always compressed. Frames hold a start and a count into
 * the byte array of their own recording, which lets repeated frames share bytes. Memory failures
 * thrown as bad_alloc become error codes at the two public functions.
 */
#include "libzxf/rzx.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <zlib.h>

namespace {

// The offsets below count from the start of the file for the header, and from the ID byte of the
// block for the rest. The writers fill a buffer that begins after the block's head, and so
// subtract RZX_BLOCK_HEAD from them.
constexpr uint8_t SIGNATURE[4] = {'R', 'Z', 'X', '!'};
constexpr uint8_t MINOR_VERSIONS_READ[] = {12, 13};

// Header fields.
constexpr size_t HEADER_MAJOR = 4;
constexpr size_t HEADER_MINOR = 5;
constexpr size_t HEADER_FLAGS = 6;
// Block head fields.
constexpr size_t BLOCK_LENGTH = 1;
// Creator block (0x10).
constexpr size_t CREATOR_NAME = 5;
constexpr size_t CREATOR_NAME_SIZE = 20;
constexpr size_t CREATOR_MAJOR = 25;
constexpr size_t CREATOR_MINOR = 27;
constexpr size_t CREATOR_SIZE = 29;
// Snapshot block (0x30).
constexpr size_t SNAP_FLAGS = 5;
constexpr size_t SNAP_EXTENSION = 9;
constexpr size_t SNAP_LENGTH = 13;
constexpr size_t SNAP_DATA = 17;
constexpr uint32_t SNAP_EXTERNAL = 1;
constexpr uint32_t SNAP_COMPRESSED = 2;
constexpr size_t EXTERNAL_CHECKSUM_SIZE = 4;
// Input recording block (0x80).
constexpr size_t INPUT_FRAMES = 5;
// The frame count ends at byte 8, so byte 9 lies between the two fields: it is not read, and is
// written as zero.
constexpr size_t INPUT_TSTATES = 10;
constexpr size_t INPUT_FLAGS = 14;
constexpr size_t INPUT_DATA = 18;
constexpr uint32_t INPUT_PROTECTED = 1;
constexpr uint32_t INPUT_COMPRESSED = 2;
constexpr size_t FRAME_HEAD = 4;

constexpr const char *READER = "libzxf_rzx_read";

voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    // Guards the product against wrapping where size_t is no wider than uInt. Z_NULL makes zlib
    // report Z_MEM_ERROR, which inflate_all turns into ZXF_ERR_NO_MEMORY.
    if (size && items > SIZE_MAX / size) return Z_NULL;
    return libzxf_malloc(static_cast<size_t>(items) * size);
}

void zlib_free(voidpf, voidpf block) {
    libzxf_free(block);
}

// Expands a zlib stream of at most `limit` bytes into `out`.
libzxf_error inflate_all(const uint8_t *in, size_t length, size_t limit, std::vector<uint8_t> &out,
                         libzxf_detail *d) {
    // avail_in is a uInt, so a longer input would be cut by the cast below.
    if (length > UINT_MAX)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER, "the compressed data is over 4 GiB");
    z_stream z{};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    int r = inflateInit(&z);
    if (r != Z_OK) return r == Z_MEM_ERROR ? ZXF_ERR_NO_MEMORY : ZXF_ERR_LOGIC;
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = static_cast<uInt>(length);
    out.clear();
    uint8_t chunk[16384];
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) break;
        const size_t made = sizeof chunk - z.avail_out;
        // Tested before the chunk is added, so `out` never grows past `limit` however far a small
        // stream would expand. Output of exactly `limit` bytes is accepted.
        if (out.size() + made > limit) {
            inflateEnd(&z);
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                               "the compressed data expands to more than %zu bytes", limit);
        }
        out.insert(out.end(), chunk, chunk + made);
        if (r == Z_OK && made == 0 && z.avail_in == 0) { // cut short
            r = Z_BUF_ERROR;
            break;
        }
    } while (r != Z_STREAM_END);
    inflateEnd(&z);
    if (r == Z_MEM_ERROR) return ZXF_ERR_NO_MEMORY;
    // Leaving the loop by any result but Z_STREAM_END means broken or incomplete data, even if
    // some bytes were produced. Bytes after the end of the stream are ignored.
    if (r != Z_STREAM_END)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER, "the compressed data is damaged");
    return ZXF_OK;
}

// Reads a field padded with NULs: the text stops at the first NUL, or at `size` when the field is
// full and has no terminator.
std::string fixed_text(const uint8_t *at, size_t size) {
    size_t n = 0;
    while (n < size && at[n]) n++;
    return std::string(reinterpret_cast<const char *>(at), n);
}

// Changes A to Z only, whatever the locale, so "SNA" and "sna" give the same extension.
std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

libzxf_error read_creator(const uint8_t *b, uint32_t length, libzxf_rzx &rzx, libzxf_detail *d) {
    // Anything after the fixed fields is accepted and ignored. If a file has several creator
    // blocks, the last one's name and version remain.
    if (length < CREATOR_SIZE)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                           "a creator block of %u bytes is shorter than its %zu", length,
                           CREATOR_SIZE);
    rzx.creator = fixed_text(b + CREATOR_NAME, CREATOR_NAME_SIZE);
    rzx.creator_major = libzxf_get_u16le(b + CREATOR_MAJOR);
    rzx.creator_minor = libzxf_get_u16le(b + CREATOR_MINOR);
    return ZXF_OK;
}

libzxf_error read_snapshot(const uint8_t *b, uint32_t length, libzxf_rzx &rzx,
                           libzxf_rzx_block &block, libzxf_detail *d) {
    if (length < SNAP_DATA)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                           "a snapshot block of %u bytes is shorter than its head of %zu", length,
                           SNAP_DATA);
    const uint32_t flags = libzxf_get_u32le(b + SNAP_FLAGS);
    // Checked against the real size below, but only for an embedded snapshot; for an external one
    // it is not used.
    const uint32_t expanded = libzxf_get_u32le(b + SNAP_LENGTH);
    libzxf_rzx_snapshot snap;
    snap.extension = lower(fixed_text(b + SNAP_EXTENSION, 4));
    snap.external = flags & SNAP_EXTERNAL;
    block.compressed = flags & SNAP_COMPRESSED;
    const uint8_t *data = b + SNAP_DATA;
    const size_t stored = length - SNAP_DATA;
    std::vector<uint8_t> bytes;
    if (block.compressed) {
        // The expansion is bounded by RZX_MAX_SNAPSHOT and not by the size in the head, so a wrong
        // head shows up as a mismatch below.
        if (libzxf_error e = inflate_all(data, stored, RZX_MAX_SNAPSHOT, bytes, d)) return e;
    } else {
        if (stored > RZX_MAX_SNAPSHOT)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                               "a snapshot of %zu bytes is over the %zu read", stored,
                               RZX_MAX_SNAPSHOT);
        bytes.assign(data, data + stored);
    }
    if (snap.external) {
        // Four checksum bytes and at least one byte of path.
        if (bytes.size() < EXTERNAL_CHECKSUM_SIZE + 1)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                               "the external snapshot's descriptor is cut short");
        snap.checksum = libzxf_get_u32le(bytes.data());
        snap.path = fixed_text(bytes.data() + EXTERNAL_CHECKSUM_SIZE,
                               bytes.size() - EXTERNAL_CHECKSUM_SIZE);
    } else {
        if (bytes.size() != expanded)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                               "the snapshot holds %zu bytes, not the %u its head says",
                               bytes.size(), expanded);
        snap.data = std::move(bytes);
    }
    // The position the snapshot is about to take, so it must be read before the push_back.
    // read_input does the same with its list.
    block.index = static_cast<int>(rzx.snapshots.size());
    rzx.snapshots.push_back(std::move(snap));
    return ZXF_OK;
}

// The frames of an input block, expanded: each a fetch count, an IN count and the bytes.
libzxf_error read_frames(const std::vector<uint8_t> &data, uint32_t count, uint16_t carried,
                         libzxf_rzx_input &input, libzxf_detail *d) {
    // Every frame takes at least its head, so a count the data cannot hold is refused before
    // anything is allocated for it.
    if (count > data.size() / FRAME_HEAD)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                           "%u frames cannot fit in %zu bytes of frames", count, data.size());
    // One allocation for all frames, bounded by the test above.
    input.frames.reserve(count);
    size_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (data.size() - at < FRAME_HEAD)
            return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER, "frame %u is cut short", i);
        libzxf_rzx_frame frame;
        frame.fetches = libzxf_get_u16le(&data[at]);
        const uint16_t ins = libzxf_get_u16le(&data[at + 2]);
        at += FRAME_HEAD;
        // The marker stands in place of a count and no bytes follow it. The previous frame is
        // already resolved, so a run of repeats all point at the same bytes: after a frame with
        // start 0 and count 3, two repeats also get 0 and 3, and the next frame with bytes of its
        // own starts at 3.
        if (ins == RZX_REPEAT_INPUTS) {
            frame.repeated = true;
            if (!input.frames.empty()) {
                frame.in_start = input.frames.back().in_start;
                frame.in_count = input.frames.back().in_count;
            } else {
                frame.in_count = carried; // the last block's last frame's, copied in first
            }
        } else {
            if (data.size() - at < ins)
                return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                                   "frame %u's %u port reads are cut short", i, ins);
            frame.in_count = ins;
            // Taken before the insert, when the size of the array is the place where the first new
            // byte will go. Bytes carried over from the previous block are counted in it.
            frame.in_start = static_cast<uint32_t>(input.inputs.size());
            input.inputs.insert(input.inputs.end(), data.begin() + static_cast<long>(at),
                                data.begin() + static_cast<long>(at + ins));
            at += ins;
        }
        input.frames.push_back(frame);
    }
    return ZXF_OK;
}

libzxf_error read_input(const uint8_t *b, uint32_t length, libzxf_rzx &rzx, libzxf_rzx_block &block,
                        libzxf_detail *d) {
    if (length < INPUT_DATA)
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                           "an input block of %u bytes is shorter than its head of %zu", length,
                           INPUT_DATA);
    const uint32_t count = libzxf_get_u32le(b + INPUT_FRAMES);
    const uint32_t flags = libzxf_get_u32le(b + INPUT_FLAGS);
    // Refused before the data is looked at, as encrypted frames could not be told from damaged
    // ones. The code is ZXF_ERR_UNKNOWN_DATA, since the file itself may be sound.
    if (flags & INPUT_PROTECTED)
        return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, READER,
                           "its frames are encrypted, which is not read here");
    block.compressed = flags & INPUT_COMPRESSED;
    const uint8_t *data = b + INPUT_DATA;
    const size_t stored = length - INPUT_DATA;
    std::vector<uint8_t> frames;
    if (block.compressed) {
        if (libzxf_error e = inflate_all(data, stored, RZX_MAX_INPUT_BLOCK, frames, d)) return e;
    } else {
        frames.assign(data, data + stored);
    }
    libzxf_rzx_input input;
    input.tstates = libzxf_get_u32le(b + INPUT_TSTATES);
    // `previous` and `last` point into rzx.inputs, so they must not be used after the push_back
    // below, which may move its elements.
    const libzxf_rzx_input *previous = rzx.inputs.empty() ? nullptr : &rzx.inputs.back();
    const libzxf_rzx_frame *last =
        previous && !previous->frames.empty() ? &previous->frames.back() : nullptr;
    // A repeated first frame takes the last block's last frame's bytes: they are copied in
    // ahead.
    const uint16_t carried = last ? last->in_count : 0;
    // Copying the bytes makes every recording complete in itself, with no frame pointing into
    // another block. They are copied even if the first frame turns out not to repeat: with 2
    // carried bytes and 3 of its own, that frame starts at 2 and the first two bytes stay unused.
    if (carried)
        input.inputs.assign(previous->inputs.begin() + last->in_start,
                            previous->inputs.begin() + last->in_start + carried);
    if (libzxf_error e = read_frames(frames, count, carried, input, d)) return e;
    block.index = static_cast<int>(rzx.inputs.size());
    rzx.inputs.push_back(std::move(input));
    return ZXF_OK;
}

// Null means an ID not known here. Both cases are skipped with a notice and are not errors.
const char *skipped_block_name(uint8_t id) {
    switch (id) {
    case RZX_BLOCK_SECURITY_INFO: return "a security information block";
    case RZX_BLOCK_SECURITY_SIGNATURE: return "a security signature block";
    default: return nullptr;
    }
}

} // namespace

namespace {

libzxf_error read_blocks(const uint8_t *buffer, size_t length, libzxf_rzx *out, libzxf_detail *d) {
    if (length < RZX_HEADER_SIZE || std::memcmp(buffer, SIGNATURE, sizeof SIGNATURE) != 0)
        return ZXF_ERR_BAD_SIGNATURE;
    // Filled locally and moved to `out` at the very end, so a failure leaves the caller's object
    // as it was.
    libzxf_rzx rzx;
    rzx.major = buffer[HEADER_MAJOR];
    rzx.minor = buffer[HEADER_MINOR];
    rzx.flags = libzxf_get_u32le(buffer + HEADER_FLAGS);
    // The major version must match and the minor must be in MINOR_VERSIONS_READ. The message below
    // spells the versions out, so it has to change along with that list.
    bool known = rzx.major == RZX_MAJOR_VERSION;
    if (known) {
        known = false;
        for (uint8_t minor : MINOR_VERSIONS_READ) known = known || rzx.minor == minor;
    }
    if (!known)
        return libzxf_fail(d, ZXF_ERR_UNKNOWN_DATA, READER,
                           "version %u.%u; versions 0.12 and 0.13 are read", rzx.major, rzx.minor);
    size_t at = RZX_HEADER_SIZE;
    while (at < length) {
        // Skipped blocks are entered in `blocks` too, so this is the block's number in the file,
        // counted from 0.
        const size_t index = rzx.blocks.size();
        if (length - at < RZX_BLOCK_HEAD) {
            libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER, "the block's head is cut short");
            libzxf_detail_place(d, "block %zu at offset %zu", index, at);
            return ZXF_ERR_CORRUPT_DATA;
        }
        libzxf_rzx_block block;
        block.id = buffer[at];
        block.offset = at;
        block.length = libzxf_get_u32le(buffer + at + BLOCK_LENGTH);
        // The length includes the head. The lower bound also guarantees progress: with a length of
        // 0, `at` would stay put and the loop would never end. The upper bound lets the block
        // readers trust `block.length` as the number of bytes present.
        if (block.length < RZX_BLOCK_HEAD || block.length > length - at) {
            libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER,
                        "its length %u does not fit the %zu bytes left", block.length, length - at);
            libzxf_detail_place(d, "block %zu (ID 0x%02X) at offset %zu", index, block.id, at);
            return ZXF_ERR_CORRUPT_DATA;
        }
        const uint8_t *b = buffer + at;
        libzxf_error e = ZXF_OK;
        switch (block.id) {
        case RZX_BLOCK_CREATOR: e = read_creator(b, block.length, rzx, d); break;
        case RZX_BLOCK_SNAPSHOT: e = read_snapshot(b, block.length, rzx, block, d); break;
        case RZX_BLOCK_INPUT: e = read_input(b, block.length, rzx, block, d); break;
        default: {
            char text[120];
            const char *name = skipped_block_name(block.id);
            if (name)
                std::snprintf(text, sizeof text,
                              "block %zu: %s, skipped (signatures are not checked)", index, name);
            else
                std::snprintf(text, sizeof text, "block %zu: unknown block ID 0x%02X, skipped",
                              index, block.id);
            // Execution goes on to record the block, whose index was not set by any reader; the
            // writer passes over it by its ID.
            rzx.notices.emplace_back(text);
            break;
        }
        }
        if (e != ZXF_OK) {
            libzxf_detail_place(d, "block %zu (ID 0x%02X) at offset %zu", index, block.id, at);
            return e;
        }
        rzx.blocks.push_back(block);
        at += block.length;
    }
    if (rzx.inputs.empty())
        return libzxf_fail(d, ZXF_ERR_CORRUPT_DATA, READER, "the file holds no input recording");
    *out = std::move(rzx);
    return ZXF_OK;
}

} // namespace

libzxf_error libzxf_rzx_read(const uint8_t *buffer, size_t length, libzxf_rzx *out,
                             libzxf_detail *d) {
    libzxf_detail_clear(d);
    try {
        return read_blocks(buffer, length, out, d);
    } catch (const std::bad_alloc &) {
        return ZXF_ERR_NO_MEMORY;
    }
}

namespace {

// The bytes compressed (zlib), appended to `out`.
libzxf_error deflate_all(const uint8_t *in, size_t length, std::vector<uint8_t> &out) {
    // compress2 takes `packed` as the room available and returns the size used in it, so `out` is
    // first sized for the worst case and then cut to the real length.
    uLongf packed = compressBound(static_cast<uLong>(length));
    out.resize(packed);
    const int r =
        compress2(out.data(), &packed, in, static_cast<uLong>(length), Z_BEST_COMPRESSION);
    if (r == Z_MEM_ERROR) return ZXF_ERR_NO_MEMORY;
    if (r != Z_OK) return ZXF_ERR_LOGIC;
    out.resize(packed);
    return ZXF_OK;
}

libzxf_error put_block(libzxf_output &o, uint8_t id, const std::vector<uint8_t> &head,
                       const std::vector<uint8_t> &body) {
    // The stored length covers the head, the fields and the body. Some parts may already be in the
    // output when a later one fails; libzxf_rzx_write then frees the whole buffer.
    const size_t total = RZX_BLOCK_HEAD + head.size() + body.size();
    if (total > UINT32_MAX) return ZXF_ERR_LOGIC;
    uint8_t h[RZX_BLOCK_HEAD];
    h[0] = id;
    libzxf_put_u32le(h + BLOCK_LENGTH, static_cast<uint32_t>(total));
    if (libzxf_error e = o.put(h, sizeof h)) return e;
    if (!head.empty())
        if (libzxf_error e = o.put(head.data(), head.size())) return e;
    if (!body.empty())
        if (libzxf_error e = o.put(body.data(), body.size())) return e;
    return ZXF_OK;
}

libzxf_error write_creator(libzxf_output &o, const libzxf_rzx &rzx) {
    std::vector<uint8_t> head(CREATOR_SIZE - RZX_BLOCK_HEAD, 0);
    // At most 19 of the 20 bytes are filled, so the zeros the buffer starts with always leave a
    // terminator. Longer names are cut.
    std::memcpy(head.data(), rzx.creator.data(),
                std::min(rzx.creator.size(), CREATOR_NAME_SIZE - 1));
    libzxf_put_u16le(&head[CREATOR_MAJOR - RZX_BLOCK_HEAD], rzx.creator_major);
    libzxf_put_u16le(&head[CREATOR_MINOR - RZX_BLOCK_HEAD], rzx.creator_minor);
    return put_block(o, RZX_BLOCK_CREATOR, head, {});
}

libzxf_error write_snapshot(libzxf_output &o, const libzxf_rzx_snapshot &snap) {
    // An external snapshot is only a path and a checksum here, with no data to embed, so writing
    // one fails.
    if (snap.external || snap.data.size() > UINT32_MAX) return ZXF_ERR_LOGIC;
    std::vector<uint8_t> head(SNAP_DATA - RZX_BLOCK_HEAD, 0);
    libzxf_put_u32le(&head[SNAP_FLAGS - RZX_BLOCK_HEAD], SNAP_COMPRESSED);
    std::memcpy(&head[SNAP_EXTENSION - RZX_BLOCK_HEAD], snap.extension.data(),
                std::min<size_t>(snap.extension.size(), 3));
    // The size before compression, which read_snapshot compares with what it expands.
    libzxf_put_u32le(&head[SNAP_LENGTH - RZX_BLOCK_HEAD], static_cast<uint32_t>(snap.data.size()));
    std::vector<uint8_t> body;
    if (libzxf_error e = deflate_all(snap.data.data(), snap.data.size(), body)) return e;
    return put_block(o, RZX_BLOCK_SNAPSHOT, head, body);
}

// A frame repeats the last one's inputs when it has the same (and some).
bool same_inputs(const libzxf_rzx_input &input, const libzxf_rzx_frame &a,
                 const libzxf_rzx_frame &b) {
    // A count of 0 is not a repeat: such a frame stores no bytes anyway, so the marker would save
    // nothing. The test also keeps the indexing below away from an empty array.
    return a.in_count && a.in_count == b.in_count &&
           std::memcmp(&input.inputs[a.in_start], &input.inputs[b.in_start], a.in_count) == 0;
}

libzxf_error write_input(libzxf_output &o, const libzxf_rzx_input &input) {
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < input.frames.size(); i++) {
        const libzxf_rzx_frame &f = input.frames[i];
        // A count equal to the marker would be read back as a repeat. The range test comes before
        // same_inputs, and the previous frame passed it one turn earlier, so both ranges compared
        // there lie within the array.
        if (f.in_count == RZX_REPEAT_INPUTS ||
            static_cast<size_t>(f.in_start) + f.in_count > input.inputs.size())
            return ZXF_ERR_LOGIC;
        // The first frame always carries its own bytes, so a written block does not depend on the
        // one before it. For two frames with the same 2 bytes the result is 4 + 2 + 4 = 10 bytes
        // instead of 12.
        const bool repeat = i > 0 && same_inputs(input, f, input.frames[i - 1]);
        uint8_t h[FRAME_HEAD];
        libzxf_put_u16le(h, f.fetches);
        libzxf_put_u16le(h + 2, repeat ? RZX_REPEAT_INPUTS : f.in_count);
        frames.insert(frames.end(), h, h + FRAME_HEAD);
        if (!repeat)
            frames.insert(frames.end(), input.inputs.begin() + f.in_start,
                          input.inputs.begin() + f.in_start + f.in_count);
    }
    std::vector<uint8_t> head(INPUT_DATA - RZX_BLOCK_HEAD, 0);
    libzxf_put_u32le(&head[INPUT_FRAMES - RZX_BLOCK_HEAD],
                     static_cast<uint32_t>(input.frames.size()));
    libzxf_put_u32le(&head[INPUT_TSTATES - RZX_BLOCK_HEAD], input.tstates);
    libzxf_put_u32le(&head[INPUT_FLAGS - RZX_BLOCK_HEAD], INPUT_COMPRESSED);
    std::vector<uint8_t> body;
    if (libzxf_error e = deflate_all(frames.data(), frames.size(), body)) return e;
    return put_block(o, RZX_BLOCK_INPUT, head, body);
}

libzxf_error write_blocks(libzxf_output &o, const libzxf_rzx &rzx) {
    uint8_t header[RZX_HEADER_SIZE] = {'R', 'Z', 'X', '!', RZX_MAJOR_VERSION, RZX_MINOR_VERSION};
    libzxf_put_u32le(header + HEADER_FLAGS, 0);
    if (libzxf_error e = o.put(header, sizeof header)) return e;
    // The creator block is built from the fields of `rzx` and put first. Creator entries in
    // `blocks` match neither branch below, so it is not written twice; skipped blocks match
    // neither and are left out.
    if (libzxf_error e = write_creator(o, rzx)) return e;
    for (const libzxf_rzx_block &b : rzx.blocks) {
        libzxf_error e = ZXF_OK;
        if (b.id == RZX_BLOCK_SNAPSHOT && b.index >= 0 &&
            static_cast<size_t>(b.index) < rzx.snapshots.size())
            e = write_snapshot(o, rzx.snapshots[b.index]);
        else if (b.id == RZX_BLOCK_INPUT && b.index >= 0 &&
                 static_cast<size_t>(b.index) < rzx.inputs.size())
            e = write_input(o, rzx.inputs[b.index]);
        if (e) return e;
    }
    return ZXF_OK;
}

} // namespace

libzxf_error libzxf_rzx_write(const libzxf_rzx &rzx, uint8_t **buffer, size_t *length) {
    libzxf_output o;
    libzxf_error e = ZXF_OK;
    try {
        e = write_blocks(o, rzx);
    } catch (const std::bad_alloc &) {
        e = ZXF_ERR_NO_MEMORY;
    }
    // The buffer may be partly filled at this point. It is freed here, and `*buffer` and `*length`
    // keep their old values; on success the buffer passes to the caller, who must free it.
    if (e) {
        libzxf_free(o.buffer);
        return e;
    }
    *buffer = o.buffer;
    *length = o.used();
    return ZXF_OK;
}
