#include "tools/tape_info.h"

#include "base/shown_text.h"
#include "host/machine_files.h"
#include "libzxf/csw.h"
#include "libzxf/file_types.h"
#include "libzxf/tape_edges.h"
#include "libzxf/tape_read.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void failed(const std::string &why) {
    std::fprintf(stderr, "vexil-run: %s\n", why.c_str());
    std::exit(1);
}

// A text from the file on one line of the terminal: line breaks shown as " / ", every other
// control character escaped, so that no text can move the cursor or retitle the window.
std::string one_line(const char *text) {
    std::string line;
    for (const char *c = text ? text : ""; *c; c++) {
        if (*c == '\n')
            line += " / ";
        else
            line += *c;
    }
    return shown_text(line);
}

std::string in_quotes(const char *text) {
    return "\"" + one_line(text) + "\"";
}

// The entries of a select block: offset and text of each.
std::string select_entries(const libzxf_tape_block *b) {
    std::string list = std::to_string(b->count) + " entries";
    for (uint32_t i = 0; i < b->count; i++) {
        list += i ? ", " : ": ";
        list += std::to_string(static_cast<int16_t>(b->entry_offsets[i])) + " \"" +
                one_line(b->entry_texts[i]) + "\"";
    }
    return list;
}

std::string call_list(const libzxf_tape_block *b) {
    std::string list = std::to_string(b->count) + " calls";
    for (uint32_t i = 0; i < b->count; i++)
        list += (i ? ", " : ": ") + std::to_string(b->call_offsets[i]);
    return list;
}

// The main numbers of a block, after its description.
std::string block_numbers(const libzxf_tape_block *b) {
    char text[200];
    switch (b->type) {
    case BLOCK_SELECT: return select_entries(b);
    case BLOCK_CALL_SEQUENCE: return call_list(b);
    case BLOCK_PZX_HEADER:
        return "version " + std::to_string(b->count >> 8) + "." + std::to_string(b->count & 0xFF) +
               (b->text && *b->text ? ", \"" + one_line(b->text) + "\"" : "");
    case BLOCK_PZX_BROWSE: return "\"" + one_line(b->text) + "\"";
    case BLOCK_DIRECT:
        std::snprintf(text, sizeof text,
                      "length %u, %u T-states per sample, last byte %u bits, pause %u ms",
                      b->length, b->sample_rate, b->last_byte_bits, b->pause);
        break;
    case BLOCK_CSW:
        std::snprintf(text, sizeof text, "%llu pulses at %u Hz, %s, pause %u ms, %.1f s long",
                      static_cast<unsigned long long>(csw_count_pulses(b->rle, b->rle_length)),
                      b->sample_rate,
                      b->compression == CSW_Z_RLE ? "Z-RLE"
                      : b->compression == CSW_RLE ? "RLE"
                                                  : "unknown compression, not played",
                      b->pause,
                      b->sample_rate
                          ? static_cast<double>(csw_count_samples(b->rle, b->rle_length)) /
                                b->sample_rate
                          : 0.0);
        break;
    case BLOCK_GENERALIZED: {
        const libzxf_generalized *g = b->generalized;
        std::snprintf(text, sizeof text,
                      "pilot and sync %u runs of %u symbols, data %u symbols of %u bits from "
                      "%u, pause %u ms",
                      g->pilot_total, g->pilot_alphabet, g->data_total, g->bits_per_symbol,
                      g->data_alphabet, b->pause);
        break;
    }
    case BLOCK_SET_LEVEL: return b->level ? "high" : "low";
    case BLOCK_SKIPPED: std::snprintf(text, sizeof text, "%u bytes", b->length); break;
    case BLOCK_PZX_PULSES: {
        unsigned long long pulses = 0;
        for (uint32_t i = 0; i < b->count; i++) pulses += b->repeats[i];
        std::snprintf(text, sizeof text, "%llu pulses", pulses);
        break;
    }
    case BLOCK_PZX_DATA:
        std::snprintf(text, sizeof text, "%u bits, %u pulses per 0, %u per 1, tail %u, starting %s",
                      b->bit_total, b->sequence_length[0], b->sequence_length[1], b->tail,
                      b->level ? "high" : "low");
        break;
    case BLOCK_PZX_PAUSE:
        std::snprintf(text, sizeof text, "%u T-states, %s", b->length, b->level ? "high" : "low");
        break;
    case BLOCK_PZX_STOP: return b->count == 1 ? "in 48K mode only" : "always";
    case BLOCK_ROM:
        std::snprintf(text, sizeof text, "length %u, flag 0x%02x, pause %u ms", b->length,
                      b->length ? b->data[0] : 0, b->pause);
        break;
    case BLOCK_TURBO:
        std::snprintf(
            text, sizeof text,
            "length %u, pilot %u x %u, sync %u/%u, bits %u/%u, last byte %u bits, pause %u ms",
            b->length, b->pilot_count, b->pilot_pulse, b->sync_pulse_1, b->sync_pulse_2,
            b->zero_pulse, b->one_pulse, b->last_byte_bits, b->pause);
        break;
    case BLOCK_PURE_TONE:
        std::snprintf(text, sizeof text, "%u pulses of %u", b->tone_count, b->tone_pulse);
        break;
    case BLOCK_PULSES: std::snprintf(text, sizeof text, "%u pulses", b->count); break;
    case BLOCK_PURE_DATA:
        std::snprintf(text, sizeof text, "length %u, bits %u/%u, last byte %u bits, pause %u ms",
                      b->length, b->zero_pulse, b->one_pulse, b->last_byte_bits, b->pause);
        break;
    case BLOCK_PAUSE: std::snprintf(text, sizeof text, "%u ms", b->length); break;
    case BLOCK_JUMP: std::snprintf(text, sizeof text, "offset %d", b->offset); break;
    case BLOCK_LOOP_START: std::snprintf(text, sizeof text, "%u passes", b->count); break;
    case BLOCK_GROUP_START: return in_quotes(b->name);
    case BLOCK_COMMENT:
    case BLOCK_MESSAGE: return in_quotes(b->text);
    case BLOCK_ARCHIVE_INFO:
    case BLOCK_HARDWARE: std::snprintf(text, sizeof text, "%u entries", b->count); break;
    case BLOCK_CUSTOM: return in_quotes(b->ident) + ", length " + std::to_string(b->length);
    default: text[0] = '\0'; break;
    }
    return text;
}

} // namespace

int print_tape_info(machine &zx, const std::string &path) {
    // The same size-limited whole-file read as every loader; it reports its own failures.
    std::string name = path;
    libzxf_tape tape{};
    const char *kind = "";
    libzxf_detail detail{};
    libzxf_error e = ZXF_OK;
    if (is_audio_tape_name(name)) {
        kind = "sound recording";
        if (audio_tape_read(zx, name.data(), tape) != 0)
            failed("cannot read the tape " + error_quote(path));
    } else {
        std::vector<uint8_t> data;
        if (file_load_reported(zx, name.data(), data) != 0)
            failed("cannot read the tape " + error_quote(path));
        e = libzxf_tape_read(&tape, data.data(), data.size(), &kind, &detail);
    }
    if (e != ZXF_OK)
        failed("cannot read the tape " + error_quote(path) + ": " + libzxf_error_message(e) +
               (detail.text[0] ? std::string(": ") + detail.text : ""));
    std::printf("%s: %s, %d blocks\n", shown_text(path).c_str(), kind, list_length(tape.blocks));
    int index = 0;
    for (list_node *n = tape.blocks; n; n = n->next, index++) {
        char description[64];
        libzxf_tape_block_description(tape_block_of(n), description, sizeof description);
        std::string numbers = block_numbers(tape_block_of(n));
        std::printf("%3d  %s%s%s\n", index, description, numbers.empty() ? "" : ": ",
                    numbers.c_str());
    }
    libzxf_tape_empty(&tape);
    return 0;
}
