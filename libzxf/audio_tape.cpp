#include "libzxf/audio_tape.h"

#include "libzxf/csw.h"
#include "libzxf/machines.h"
#include "libzxf/tape_edges.h"

#include <cmath>
#include <cstring>

namespace {

// The detector's time constants, in seconds. The mean follows the DC over 10 ms: far longer
// than a pilot pulse (0.62 ms) and than a bit of any loader (its two pulses are equal, so a
// bit adds nothing to the mean), short enough to follow the drift of a cassette's signal.
constexpr double DC_SECONDS = 0.010;
constexpr double MAGNITUDE_SECONDS = 0.005;
constexpr double PEAK_SECONDS = 2.0;
// The hysteresis: 0.35 of the signal's mean distance from its mean, never below a tenth
// of its recent peak nor below the dither of an 8-bit recording (a judgement, tried on square
// waves through lossy coders and 8-bit files).
constexpr double HYSTERESIS_OF_MAGNITUDE = 0.35;
constexpr double HYSTERESIS_OF_PEAK = 0.1;
// The longest a signal takes from crossing its mean to leaving the band (a rounded edge).
constexpr double EDGE_SECONDS = 0.0003;
constexpr double HYSTERESIS_FLOOR = 512.0; // two steps of an 8-bit sample

// The weight of a new sample in a running mean over `seconds`.
double smoothing(double seconds, uint32_t rate) {
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

// A pulse as CSW RLE: one byte when it fits, else a zero and its 32-bit length.
libzxf_error put_pulse(libzxf_audio_detector *d, uint64_t length) {
    if (length == 0) length = 1;
    if (length > UINT32_MAX) length = UINT32_MAX;
    if (d->rle.used() + 5 > CSW_MAX_RLE) {
        d->full = true;
        return ZXF_OK;
    }
    uint8_t bytes[5] = {static_cast<uint8_t>(length)};
    size_t n = 1;
    if (length > 255) {
        bytes[0] = 0;
        libzxf_put_u32le(bytes + 1, static_cast<uint32_t>(length));
        n = 5;
    }
    if (d->rle.put(bytes, n) != ZXF_OK) return ZXF_ERR_NO_MEMORY;
    d->pulses++;
    return ZXF_OK;
}

// The time `at` (in samples) on the tape's clock.
uint64_t tstates_at(const libzxf_audio_detector *d, double at) {
    return static_cast<uint64_t>(std::llround(at * LIBZXF_TAPE_CLOCK_HZ / d->rate));
}

// The pulse that ends at `at` samples: its length from the edge before.
libzxf_error end_pulse(libzxf_audio_detector *d, double at) {
    uint64_t t = tstates_at(d, at);
    if (t <= d->last_edge_t) t = d->last_edge_t + 1;
    libzxf_error e = put_pulse(d, t - d->last_edge_t);
    d->last_edge_t = t;
    return e;
}

libzxf_error take_sample(libzxf_audio_detector *d, int16_t sample) {
    const double x = sample;
    const double at = static_cast<double>(d->index++);
    const double v = at == 0 ? 0 : x - d->mean;
    // Until the running mean has a window's samples it is their plain mean, so a signal that
    // starts off its mean is followed from its first pulse.
    const double weight = 1 / (at + 1);
    d->mean += (x - d->mean) * (weight > d->dc_weight ? weight : d->dc_weight);
    const double distance = std::fabs(v);
    d->magnitude += (distance - d->magnitude) * d->magnitude_weight;
    d->peak -= d->peak * d->peak_weight;
    if (distance > d->peak) d->peak = distance;
    if (at > 0 && (d->last < 0) != (v < 0))
        d->crossing = d->last == v ? at : at - 1 + d->last / (d->last - v);
    d->last = v;
    double hysteresis = HYSTERESIS_OF_MAGNITUDE * d->magnitude;
    if (hysteresis < HYSTERESIS_OF_PEAK * d->peak) hysteresis = HYSTERESIS_OF_PEAK * d->peak;
    if (hysteresis < HYSTERESIS_FLOOR) hysteresis = HYSTERESIS_FLOOR;
    const int wanted = v > hysteresis ? 1 : v < -hysteresis ? 0 : d->level;
    if (wanted == d->level) return ZXF_OK;
    // The edge is where the signal crossed its mean on its way past the band; a crossing from
    // long before is the drift of a level held still, and the edge is then this sample's.
    const double edge_at =
        d->crossing >= at - d->edge_window && d->crossing <= at ? d->crossing : at - 0.5;
    if (d->level < 0) {
        // The first edge: the recording so far was at the other level (the first pulse starts
        // with the recording), unless the signal was past the band from its start.
        d->level = wanted;
        d->first_level = edge_at > 0 ? !wanted : wanted;
        if (edge_at <= 0) return ZXF_OK;
    }
    d->level = wanted;
    return end_pulse(d, edge_at);
}

} // namespace

void libzxf_audio_detector_start(libzxf_audio_detector *detector, uint32_t rate) {
    libzxf_audio_detector_release(detector);
    *detector = libzxf_audio_detector{};
    detector->rate = rate;
    if (rate == 0) return;
    detector->dc_weight = smoothing(DC_SECONDS, rate);
    detector->magnitude_weight = smoothing(MAGNITUDE_SECONDS, rate);
    detector->peak_weight = smoothing(PEAK_SECONDS, rate);
    detector->edge_window = EDGE_SECONDS * rate < 2 ? 2 : EDGE_SECONDS * rate;
}

libzxf_error libzxf_audio_detector_feed(libzxf_audio_detector *detector, const int16_t *samples,
                                        size_t count) {
    if (detector->rate == 0) return ZXF_OK; // refused by finish
    for (size_t i = 0; i < count && !detector->full; i++)
        if (libzxf_error e = take_sample(detector, samples[i])) return e;
    return ZXF_OK;
}

libzxf_error libzxf_audio_detector_finish(libzxf_audio_detector *d, libzxf_tape *tape,
                                          libzxf_detail *detail) {
    libzxf_detail_clear(detail);
    libzxf_error e = ZXF_OK;
    if (d->rate == 0)
        e = libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "libzxf_audio_detector_finish",
                        "the recording's sample rate is 0");
    else if (d->full)
        e = libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "libzxf_audio_detector_finish",
                        "the recording holds more pulses than a tape block does (%zu MiB of "
                        "them)",
                        CSW_MAX_RLE >> 20);
    else if (d->pulses == 0)
        e = libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "libzxf_audio_detector_finish",
                        "no tape signal in the recording's %.1f seconds (silence, or too quiet)",
                        static_cast<double>(d->index) / d->rate);
    if (e == ZXF_OK && tstates_at(d, static_cast<double>(d->index)) > d->last_edge_t)
        e = end_pulse(d, static_cast<double>(d->index)); // the last level, to the end
    libzxf_tape_block *b = e ? nullptr : libzxf_tape_new_block(BLOCK_CSW);
    if (e == ZXF_OK && !b) e = ZXF_ERR_NO_MEMORY;
    if (e == ZXF_OK) {
        b->sample_rate = LIBZXF_TAPE_CLOCK_HZ;
        b->compression = CSW_RLE;
        b->level = d->first_level;
        b->count = d->pulses;
        b->rle = d->rle.buffer;
        b->rle_length = static_cast<uint32_t>(d->rle.used());
        d->rle = libzxf_output{};
        if (libzxf_tape_append(tape, b) != ZXF_OK) {
            libzxf_tape_block_release(b);
            libzxf_free(b);
            e = ZXF_ERR_NO_MEMORY;
        }
    }
    libzxf_audio_detector_release(d);
    if (e == ZXF_ERR_NO_MEMORY) libzxf_log("libzxf_audio_detector_finish: out of memory\n");
    if (e) return e;
    tape->current = tape->blocks;
    return libzxf_tape_init_block(b);
}

void libzxf_audio_detector_release(libzxf_audio_detector *detector) {
    libzxf_free(detector->rle.buffer);
    detector->rle = libzxf_output{};
}

libzxf_error libzxf_audio_tape_create(libzxf_tape *tape, const int16_t *samples, size_t count,
                                      uint32_t rate, libzxf_detail *detail) {
    libzxf_audio_detector detector;
    libzxf_audio_detector_start(&detector, rate);
    libzxf_error e = libzxf_audio_detector_feed(&detector, samples, count);
    if (e) {
        libzxf_audio_detector_release(&detector);
        libzxf_log("libzxf_audio_tape_create: out of memory\n");
        return e;
    }
    return libzxf_audio_detector_finish(&detector, tape, detail);
}

namespace {

void rewind_tape(libzxf_tape *tape) {
    tape->current = tape->blocks;
    tape->loop_return = nullptr;
    tape->call_block = nullptr;
    tape->level = 0;
    if (tape->current) libzxf_tape_init_block(tape_block_of(tape->current));
}

// Edges in a row without signal time after which a tape is taken to cycle without a signal.
constexpr long PLAY_MAX_EMPTY_EDGES = 1000000;

} // namespace

libzxf_error libzxf_tape_play_samples(libzxf_tape *tape, uint32_t rate, uint64_t max_samples,
                                      libzxf_signal_sink sink, void *context,
                                      libzxf_detail *detail) {
    libzxf_detail_clear(detail);
    if (!tape->blocks || rate == 0) return ZXF_ERR_LOGIC;
    rewind_tape(tape);
    uint64_t tstates = 0, played = 0;
    long empty_edges = 0;
    libzxf_error e = ZXF_OK;
    for (;;) {
        const bool at_last = tape->current == tape->last;
        uint32_t edge = 0;
        int flags = 0;
        if ((e = libzxf_tape_get_next_edge(tape, &edge, &flags, detail))) break;
        tstates += edge;
        const uint64_t due = (tstates * rate + LIBZXF_TAPE_CLOCK_HZ / 2) / LIBZXF_TAPE_CLOCK_HZ;
        if (due > max_samples) {
            e = libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "libzxf_tape_play_samples",
                            "the tape plays for more than %llu seconds (a jump or a loop "
                            "without end?)",
                            static_cast<unsigned long long>(max_samples / rate));
            break;
        }
        if (due > played) {
            if (!sink(context, tape->level, due - played)) {
                e = ZXF_ERR_LOGIC;
                break;
            }
            played = due;
        }
        empty_edges = edge ? 0 : empty_edges + 1;
        if (empty_edges > PLAY_MAX_EMPTY_EDGES) {
            e = libzxf_fail(detail, ZXF_ERR_CORRUPT_DATA, "libzxf_tape_play_samples",
                            "the tape goes round its blocks without giving a signal");
            break;
        }
        const bool ended = (flags & EDGE_FLAG_STOP) && (flags & EDGE_FLAG_BLOCK_END) && at_last &&
                           tape->current == tape->blocks;
        if (ended) break;
    }
    rewind_tape(tape);
    return e;
}
