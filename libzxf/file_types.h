// The file-name extensions of the snapshot and tape formats the library reads.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <strings.h>

constexpr const char *SNAPSHOT_EXTENSIONS[] = {".z80", ".sna", ".szx"};
constexpr const char *TAPE_EXTENSIONS[] = {".tap", ".tzx",  ".pzx", ".csw",
                                           ".wav", ".flac", ".ogg", ".mp3"};
// The tapes that are sound recordings of a cassette (among TAPE_EXTENSIONS), which the host
// decodes to samples; a tape is also stored as a WAV recording under the first.
constexpr const char *AUDIO_TAPE_EXTENSIONS[] = {".wav", ".flac", ".ogg", ".mp3"};
// POKE files: a game's trainers (libzxf/pok.h).
constexpr const char *POK_EXTENSIONS[] = {".pok"};
constexpr const char *RECORDING_EXTENSIONS[] = {".rzx"};

// The length of the extension of `extensions` that `name` ends in, in any case and after at
// least one other character; 0 when none.
template <size_t N>
size_t extension_length(const std::string &name, const char *const (&extensions)[N]) {
    for (const char *extension : extensions) {
        const size_t n = std::strlen(extension);
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, extension) == 0) return n;
    }
    return 0;
}

inline bool is_snapshot_name(const std::string &name) {
    return extension_length(name, SNAPSHOT_EXTENSIONS) != 0;
}

inline bool is_tape_name(const std::string &name) {
    return extension_length(name, TAPE_EXTENSIONS) != 0;
}

inline bool is_pok_name(const std::string &name) {
    return extension_length(name, POK_EXTENSIONS) != 0;
}

inline bool is_audio_tape_name(const std::string &name) {
    return extension_length(name, AUDIO_TAPE_EXTENSIONS) != 0;
}

inline bool is_recording_name(const std::string &name) {
    return extension_length(name, RECORDING_EXTENSIONS) != 0;
}
