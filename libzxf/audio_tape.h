// Tapes as sound: the samples of a cassette recording turned into a tape, and a tape's signal
// played out as samples. Samples are signed 16-bit mono at any rate; no file is read here.
#pragma once

#include "libzxf/tape.h"

// A level detector over a recording, fed in pieces of any size. The signal's DC is removed by a
// running mean, and a Schmitt trigger whose hysteresis follows the signal's own level turns it
// into two levels; each change of level is an edge, placed where the signal crossed its mean,
// between samples. The edges become the pulses, in T-states at 3.5 MHz, of one CSW recording
// block, so inverted polarity and any DC offset give the same tape.
struct libzxf_audio_detector {
    uint32_t rate = 0;
    double dc_weight = 0, magnitude_weight = 0, peak_weight = 0; // of a new sample
    double edge_window = 0; // samples from a crossing of the mean to its edge, at most
    uint64_t index = 0;     // samples taken so far
    double mean = 0;
    double magnitude = 0; // running mean of the signal's distance from its mean
    double peak = 0;      // the largest distance lately, decaying
    double last = 0;      // the previous sample less the mean
    double crossing = -1; // where the signal last crossed its mean, in samples
    int level = -1;       // -1 until the signal first leaves the hysteresis band
    int first_level = -1;
    uint64_t last_edge_t = 0; // in T-states from the recording's start
    uint32_t pulses = 0;
    libzxf_output rle; // the pulses, as CSW RLE
    bool full = false; // the pulses passed CSW_MAX_RLE
};

// Prepares `detector` (which may have been used before; its pulses are dropped) for a
// recording at `rate` samples per second.
void libzxf_audio_detector_start(libzxf_audio_detector *detector, uint32_t rate);
// Takes the next `count` samples. ZXF_ERR_NO_MEMORY when the pulses find no room.
libzxf_error libzxf_audio_detector_feed(libzxf_audio_detector *detector, const int16_t *samples,
                                        size_t count);
// Ends the recording: fills the empty `tape` with one CSW recording block of every pulse found
// (the detector gives its pulses up), all or nothing. ZXF_ERR_CORRUPT_DATA with the reason in
// `detail` (may be null) for a rate of 0, a recording without a tape signal, or one longer than
// a block holds.
libzxf_error libzxf_audio_detector_finish(libzxf_audio_detector *detector, libzxf_tape *tape,
                                          libzxf_detail *detail = nullptr);
// Releases what the detector holds.
void libzxf_audio_detector_release(libzxf_audio_detector *detector);

// The whole recording at once: fills the empty `tape` as the detector does.
libzxf_error libzxf_audio_tape_create(libzxf_tape *tape, const int16_t *samples, size_t count,
                                      uint32_t rate, libzxf_detail *detail = nullptr);

// The level of one run of samples a tape's signal plays as: 0 or 1 for `count` samples. Returns
// false to stop the playing.
using libzxf_signal_sink = bool (*)(void *context, int level, uint64_t count);

// Plays `tape` from its first block to its end (each stop passed, as a person pressing play
// again would) at `rate` samples per second, handing each level's samples to `sink`; the tape's
// play position is used and left at its start. The edges keep their exact times: a run's
// length is rounded, never its start. ZXF_ERR_CORRUPT_DATA with the reason in `detail` when the
// signal plays for more than `max_samples` (a jump or a loop that never ends), or stops giving
// signal time; ZXF_ERR_LOGIC when `sink` stopped it; the tape's own error when it cannot be
// played.
libzxf_error libzxf_tape_play_samples(libzxf_tape *tape, uint32_t rate, uint64_t max_samples,
                                      libzxf_signal_sink sink, void *context,
                                      libzxf_detail *detail = nullptr);
