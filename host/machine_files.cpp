#include "host/machine_files.h"

#include "base/shown_text.h"
#include "core/file_notice.h"
#include "core/snapshot.h"
#include "core/tape.h"
#include "host/machine_files.h"
#include "libzxf/audio_tape.h"
#include "libzxf/file_types.h"
#include "libzxf/libzxf.h"
#include "libzxf/tape_read.h"
#include "platform/audio_file.h"
#include "platform/wav_file.h"
#include "platform/whole_file.h"

#include <cstdio>
#include <cstring>
#include <string>

const char *machine_free_rom_folder = "/usr/share/spectrum-roms";

int file_load_reported(machine &zx, char *path, std::vector<uint8_t> &data) {
    int error = 0;
    const file_read_result result = file_read_whole(path, data, &error);
    if (result == FILE_READ_OK) return 0;
    machine_notice(zx, file_read_message(program_name, path, result, error).c_str());
    return 1;
}

int file_save_reported(machine &zx, const char *path, const uint8_t *data, size_t size) {
    int error = 0;
    const int result = file_write_whole(path, data, size, &error);
    if (result == FILE_WRITE_OK) return 0;
    machine_notice(zx, file_write_message(program_name, path, result, error).c_str());
    return 1;
}

int snapshot_load(machine &zx, char *path) {
    std::vector<uint8_t> data;
    if (file_load_reported(zx, path, data) != 0) return 1;
    return snapshot_load_data(zx, path, data.data(), data.size());
}

int snapshot_save(machine &zx, const char *path) {
    uint8_t *buffer = nullptr;
    size_t length = 0;
    if (int r = snapshot_encode(zx, path, &buffer, &length)) return r;
    int failed = file_save_reported(zx, path, buffer, length);
    libzxf_free(buffer);
    return failed;
}

namespace {

// Decodes the recording piece by piece, its edges found as it goes.
int read_recording(machine &zx, const char *path, libzxf_tape &tape) {
    audio_file_reader audio;
    if (std::string why = audio.open(path); !why.empty()) {
        file_error_notice(zx, path, why.c_str());
        return 1;
    }
    libzxf_audio_detector detector;
    libzxf_audio_detector_start(&detector, audio.rate());
    std::vector<int16_t> samples(65536);
    libzxf_error e = ZXF_OK;
    while (e == ZXF_OK) {
        const size_t n = audio.read(samples.data(), samples.size());
        if (n == 0) break;
        e = libzxf_audio_detector_feed(&detector, samples.data(), n);
    }
    if (e == ZXF_OK && !audio.failure().empty()) {
        libzxf_audio_detector_release(&detector);
        file_error_notice(zx, path, "the sound could not be read", audio.failure().c_str());
        return 1;
    }
    libzxf_detail detail{};
    if (e == ZXF_OK) e = libzxf_audio_detector_finish(&detector, &tape, &detail);
    libzxf_audio_detector_release(&detector);
    if (e != ZXF_OK) {
        file_error_notice(zx, path, libzxf_error_message(e), detail.text);
        libzxf_tape_empty(&tape);
    }
    return e;
}

constexpr const char *WAV_EXTENSION[] = {".wav"};

// The rate and the longest sound of a tape stored as WAV (CD rate, two hours: longer than
// both sides of a C90 cassette).
constexpr uint32_t TAPE_WAV_RATE = 44100;
constexpr uint64_t TAPE_WAV_MAX_SAMPLES = uint64_t{TAPE_WAV_RATE} * 2 * 60 * 60;
constexpr int16_t TAPE_WAV_AMPLITUDE = 16384; // half the full scale: room for a coder's overshoot

struct wav_writing {
    wav_stream out;
    std::vector<uint8_t> buffer;
};

bool count_nothing(void *, int, uint64_t) {
    return true;
}

bool put_level(void *context, int level, uint64_t count) {
    auto *w = static_cast<wav_writing *>(context);
    const uint16_t value = static_cast<uint16_t>(level ? TAPE_WAV_AMPLITUDE : -TAPE_WAV_AMPLITUDE);
    for (uint64_t i = 0; i < count; i++) {
        w->buffer.push_back(static_cast<uint8_t>(value));
        w->buffer.push_back(static_cast<uint8_t>(value >> 8));
        if (w->buffer.size() >= 65536) {
            if (!w->out.write(w->buffer.data(), w->buffer.size())) return false;
            w->buffer.clear();
        }
    }
    return true;
}

} // namespace

int audio_tape_read(machine &zx, char *path, libzxf_tape &tape) {
    file_resolve_path(path);
    return read_recording(zx, path, tape);
}

bool is_wav_name(const std::string &name) {
    return extension_length(name, WAV_EXTENSION) != 0;
}

std::string tape_store_wav(machine &zx, const char *path) {
    // The deck's own tape keeps its place: the signal is played from a copy of it.
    uint8_t *buffer = nullptr;
    size_t length = 0;
    if (!zx.deck.held->tape.blocks || tape_encode(zx, &buffer, &length) != 0)
        return "there is no tape in the deck";
    libzxf_tape copy{};
    libzxf_detail detail{};
    const libzxf_error read = libzxf_tape_read(&copy, buffer, length, nullptr, &detail);
    libzxf_free(buffer);
    if (read != ZXF_OK) {
        libzxf_tape_empty(&copy);
        return std::string("the tape cannot be played: ") + libzxf_error_message(read);
    }
    // Played once without writing, so a tape that never ends writes nothing at all.
    libzxf_error e = libzxf_tape_play_samples(&copy, TAPE_WAV_RATE, TAPE_WAV_MAX_SAMPLES,
                                              count_nothing, nullptr, &detail);
    if (e != ZXF_OK) {
        libzxf_tape_empty(&copy);
        return std::string("the tape cannot be played: ") + detail.text;
    }
    wav_writing w;
    std::string error = w.out.open(path, TAPE_WAV_RATE, WAV_DATA_LIMIT, 1, 16);
    if (error.empty())
        e = libzxf_tape_play_samples(&copy, TAPE_WAV_RATE, TAPE_WAV_MAX_SAMPLES, put_level, &w,
                                     &detail);
    libzxf_tape_empty(&copy);
    if (!error.empty()) return error;
    if (e == ZXF_OK && !w.buffer.empty()) w.out.write(w.buffer.data(), w.buffer.size());
    // A write that failed is what commit says; the previous file stays.
    if (e == ZXF_ERR_LOGIC) return w.out.commit();
    // An unfinished file is never committed: the temporary goes with `w`.
    if (e != ZXF_OK) return std::string("the tape cannot be played: ") + detail.text;
    return w.out.commit();
}

int tape_insert(machine &zx, char *path) {
    if (is_audio_tape_name(path)) {
        libzxf_tape fresh{};
        if (int r = audio_tape_read(zx, path, fresh)) return r;
        return tape_insert_tape(zx, path, fresh);
    }
    std::vector<uint8_t> data;
    if (file_load_reported(zx, path, data) != 0) return 1;
    return tape_insert_data(zx, path, data.data(), data.size());
}

int tape_store(machine &zx, const char *path) {
    if (is_wav_name(path)) {
        const std::string error = tape_store_wav(zx, path);
        if (!error.empty()) file_error_notice(zx, path, error.c_str());
        return error.empty() ? 0 : 1;
    }
    uint8_t *buffer = nullptr;
    size_t length = 0;
    if (int r = tape_encode(zx, &buffer, &length)) return r;
    int failed = file_save_reported(zx, path, buffer, length);
    libzxf_free(buffer);
    return failed;
}

int pok_load(machine &zx, char *path, libzxf_pokes &pokes) {
    std::vector<uint8_t> data;
    if (file_load_reported(zx, path, data) != 0) return 1;
    libzxf_detail detail;
    if (libzxf_error e = libzxf_pok_read(data.data(), data.size(), &pokes, &detail)) {
        const std::string why = e == ZXF_ERR_NO_MEMORY ? "out of memory" : detail.text;
        machine_notice(zx, (std::string(program_name) + ": the POKE file " + error_quote(path) +
                            " cannot be used: " + why)
                               .c_str());
        return 1;
    }
    return 0;
}

namespace {

// Reads the file at origin.path when it opens (a missing name, a folder or a device is passed
// over): true when it opened, `result` then saying how the read went.
bool read_candidate(rom_origin &origin, std::vector<uint8_t> &image, file_read_result &result) {
    int error = 0;
    result = file_read_whole(origin.path, image, &error);
    return result != FILE_READ_OPEN_FAILED;
}

// Looks for the file `name` as given, in roms/, then in the program folder and its roms/
// subfolder: true when one opened, its path in origin.path.
bool find_named(const char *name, rom_origin &origin, std::vector<uint8_t> &image,
                file_read_result &result) {
    for (const char *format : {"%s", "roms/%s"}) {
        int n = std::snprintf(origin.path, sizeof origin.path, format, name);
        if (n >= 0 && n < static_cast<int>(sizeof origin.path) &&
            read_candidate(origin, image, result))
            return true;
    }
    for (const char *format : {"%s/%s", "%s/roms/%s"}) {
        int n = std::snprintf(origin.path, sizeof origin.path, format, program_folder, name);
        if (n >= 0 && n < static_cast<int>(sizeof origin.path) &&
            read_candidate(origin, image, result))
            return true;
    }
    return false;
}

// Finds and reads the ROM origin.name: true when a file of that name, of `rom`'s fallback name
// (another model's image of the same contents), or `rom`'s free replacement opened.
bool find_rom(const model_rom &rom, rom_origin &origin, std::vector<uint8_t> &image,
              file_read_result &result) {
    origin.free_replacement = false;
    if (find_named(origin.name, origin, image, result)) return true;
    if (rom.fallback && find_named(rom.fallback, origin, image, result)) return true;
    origin.free_replacement = true;
    if (!rom.free_replacement) return false;
    int n = std::snprintf(origin.path, sizeof origin.path, "%s/%s", machine_free_rom_folder,
                          rom.free_replacement);
    return n >= 0 && n < static_cast<int>(sizeof origin.path) &&
           read_candidate(origin, image, result);
}

int load_rom(machine &zx, machine_model *m, int index) {
    rom_origin &origin = m->rom_origins[index];
    std::vector<uint8_t> image;
    file_read_result result = FILE_READ_OK;
    if (!find_rom(m->row->roms[index], origin, image, result)) {
        std::fprintf(stderr, "%s: couldn't find ROM `%s'\n", program_name, origin.name);
        return 1;
    }
    if (result != FILE_READ_OK) {
        // Past the reader's limit the image is far too long; anything else is a read error.
        char text[1024];
        if (result == FILE_READ_TOO_LARGE)
            std::snprintf(text, sizeof text, "%s: ROM `%s' is far longer than %d bytes",
                          program_name, origin.name, ROM_SIZE);
        else
            std::snprintf(text, sizeof text,
                          result == FILE_READ_STAT_FAILED ? "%s: Couldn't stat `%s'"
                                                          : "%s: Couldn't read `%s'",
                          program_name, origin.name);
        machine_notice(zx, text);
        return 1;
    }
    return machine_rom_set(zx, m, index, image.data(), image.size());
}

} // namespace

int machine_rom_files(machine &zx, machine_model *m) {
    for (int i = 0; i < m->rom_count; i++)
        if (int r = load_rom(zx, m, i)) return r;
    return 0;
}
