// libFuzzer target: the level detector on arbitrary samples (the first two bytes choose the
// rate, the rest are 16-bit samples fed in pieces of the sizes the bytes give); the tape it
// makes is played, written as TZX, which must read again, and played out as samples for as
// long as the recording lasted.
#include "fuzz/recording_fuzz.h"
#include "libzxf/audio_tape.h"

#include <cmath>
#include <cstring>

namespace {

libzxf_error detect(libzxf_tape *tape, const uint8_t *buffer, size_t length) {
    if (length < 2) return ZXF_ERR_BAD_SIGNATURE;
    // Rates from 0 (refused) to 192 kHz, the common ones among them.
    const uint32_t rate = (libzxf_get_u16le(buffer) % 4097u) * 47u;
    std::vector<int16_t> samples((length - 2) / 2);
    if (!samples.empty()) std::memcpy(samples.data(), buffer + 2, samples.size() * 2);
    libzxf_audio_detector detector;
    libzxf_audio_detector_start(&detector, rate);
    const size_t piece = 1 + buffer[0] % 61;
    for (size_t at = 0; at < samples.size(); at += piece) {
        const size_t n = samples.size() - at < piece ? samples.size() - at : piece;
        if (libzxf_error e = libzxf_audio_detector_feed(&detector, samples.data() + at, n)) {
            libzxf_audio_detector_release(&detector);
            return e;
        }
    }
    libzxf_error e = libzxf_audio_detector_finish(&detector, tape);
    if (e == ZXF_OK) {
        uint64_t total = 0;
        auto count = [](void *context, int, uint64_t n) {
            *static_cast<uint64_t *>(context) += n;
            return true;
        };
        // The pulses keep the recording's length: it plays for as long as it lasted.
        const double seconds = static_cast<double>(samples.size()) / rate;
        if (libzxf_tape_play_samples(tape, 44100, uint64_t{44100} * 60, count, &total) == ZXF_OK &&
            std::fabs(static_cast<double>(total) - seconds * 44100) > 2)
            std::abort();
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_recording_reader(detect, data, size);
}
