#include "tools/rzx_info.h"

#include "base/shown_text.h"
#include "host/machine_files.h"
#include "libzxf/rzx.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string snapshot_line(const libzxf_rzx_snapshot &snap, bool compressed) {
    if (snap.external)
        return "snapshot in the separate file " + error_quote(snap.path) + " (checksum " +
               std::to_string(snap.checksum) + ")";
    return "snapshot (" + shown_text(snap.extension) + ", " + std::to_string(snap.data.size()) +
           " bytes" + (compressed ? ", compressed" : "") + ")";
}

std::string input_line(const libzxf_rzx_input &input, bool compressed) {
    size_t reads = 0, repeated = 0;
    unsigned long fetches = 0;
    for (const libzxf_rzx_frame &f : input.frames) {
        reads += f.in_count;
        fetches += f.fetches;
        if (f.repeated) repeated++;
    }
    return "input recording: " + std::to_string(input.frames.size()) + " frames from T-state " +
           std::to_string(input.tstates) + ", " + std::to_string(fetches) + " fetches, " +
           std::to_string(reads) + " port reads (" + std::to_string(repeated) +
           " frames repeating the last one's)" + (compressed ? ", compressed" : "");
}

} // namespace

int print_rzx_info(machine &zx, const std::string &path) {
    std::string name = path;
    std::vector<uint8_t> data;
    if (file_load_reported(zx, name.data(), data) != 0) {
        std::fprintf(stderr, "vexil-run: cannot read the recording %s\n",
                     error_quote(path).c_str());
        return 1;
    }
    libzxf_rzx rzx;
    libzxf_detail detail{};
    if (libzxf_error e = libzxf_rzx_read(data.data(), data.size(), &rzx, &detail)) {
        std::fprintf(stderr, "vexil-run: cannot read the recording %s: %s%s%s\n",
                     error_quote(path).c_str(), libzxf_error_message(e), detail.text[0] ? ": " : "",
                     detail.text);
        return 1;
    }
    long frames = 0;
    for (const libzxf_rzx_input &input : rzx.inputs)
        frames += static_cast<long>(input.frames.size());
    std::printf("%s: RZX %u.%u, %zu blocks, %ld frames%s\n", shown_text(path).c_str(), rzx.major,
                rzx.minor, rzx.blocks.size(), frames, rzx.flags & 1 ? ", signed" : "");
    if (!rzx.creator.empty())
        std::printf("created by %s %u.%u\n", shown_text(rzx.creator).c_str(), rzx.creator_major,
                    rzx.creator_minor);
    for (size_t i = 0; i < rzx.blocks.size(); i++) {
        const libzxf_rzx_block &b = rzx.blocks[i];
        std::string what;
        if (b.id == RZX_BLOCK_CREATOR)
            what = "creator";
        else if (b.id == RZX_BLOCK_SNAPSHOT)
            what = snapshot_line(rzx.snapshots[b.index], b.compressed);
        else if (b.id == RZX_BLOCK_INPUT)
            what = input_line(rzx.inputs[b.index], b.compressed);
        else if (b.id == RZX_BLOCK_SECURITY_INFO || b.id == RZX_BLOCK_SECURITY_SIGNATURE)
            what = "security block (skipped: signatures are not checked)";
        else
            what = "unknown block (skipped)";
        char id[8];
        std::snprintf(id, sizeof id, "0x%02X", b.id);
        std::printf("%3zu  %s at offset %zu, %u bytes: %s\n", i, id, b.offset, b.length,
                    what.c_str());
    }
    return 0;
}
