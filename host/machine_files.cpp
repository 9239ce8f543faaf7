#include "host/machine_files.h"

#include "base/shown_text.h"
#include "core/snapshot.h"
#include "core/tape.h"
#include "host/machine_files.h"
#include "libzxf/libzxf.h"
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

int tape_insert(machine &zx, char *path) {
    std::vector<uint8_t> data;
    if (file_load_reported(zx, path, data) != 0) return 1;
    return tape_insert_data(zx, path, data.data(), data.size());
}

int tape_store(machine &zx, const char *path) {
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
