// The sound the programs write (8-bit unsigned WAV, mono or stereo), read back and measured by
// its pitch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct wav_sound {
    int rate = 0;                     // samples a second; 0 when the file is not such a WAV file
    int channels = 0;                 // 1 or 2
    std::vector<uint8_t> samples;     // 128 is the centre line; a stereo file's two sides averaged
    std::vector<uint8_t> left, right; // a stereo file's sides (empty for mono)
};

// The samples of a canonical 44-byte-header WAV file of 8-bit mono or stereo samples.
inline wav_sound wav_sound_read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    wav_sound sound;
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        (bytes[22] != 1 && bytes[22] != 2) || bytes[34] != 8)
        return sound;
    sound.rate = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24;
    sound.channels = bytes[22];
    if (sound.channels == 1) {
        sound.samples.assign(bytes.begin() + 44, bytes.end());
        return sound;
    }
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        sound.left.push_back(bytes[at]);
        sound.right.push_back(bytes[at + 1]);
        sound.samples.push_back(static_cast<uint8_t>((bytes[at] + bytes[at + 1] + 1) / 2));
    }
    return sound;
}

// How often the sound crosses the centre line in samples [from, to): samples on the line
// itself neither start nor end a half wave.
inline size_t centre_crossings(const std::vector<uint8_t> &samples, size_t from, size_t to) {
    size_t crossings = 0;
    int side = 0;
    for (size_t i = from; i < to && i < samples.size(); i++) {
        const int now = samples[i] > 128 ? 1 : (samples[i] < 128 ? -1 : 0);
        if (now == 0) continue;
        if (side != 0 && now != side) crossings++;
        side = now;
    }
    return crossings;
}

// The pitch in Hz of a square-ish tone over the last `seconds` of the sound: two crossings of
// the centre line a period.
inline double closing_pitch(const wav_sound &sound, double seconds) {
    const size_t span = static_cast<size_t>(seconds * sound.rate);
    if (sound.rate <= 0 || sound.samples.size() < span) return 0;
    const size_t from = sound.samples.size() - span;
    return centre_crossings(sound.samples, from, sound.samples.size()) / 2.0 / seconds;
}
