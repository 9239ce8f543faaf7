#include "core/contention.h"

#include "core/machine.h"

#include <array>
#include <cstring>

namespace {

// The ULA fetches screen bytes during the 128 picture T-states of each of the 192 display
// lines, in groups of 8; a cycle that starts inside a group waits until the group's fetches
// are done. Source: the ULA timing measurements published in the comp.sys.sinclair FAQ
// ("Contended memory") and by Chris Smith's reverse engineering of the ULA ("The ZX Spectrum
// ULA", 2010): delay 6,5,4,3,2,1,0,0 from the first contended T-state of each line.
constexpr uint8_t DELAY_PATTERN[8] = {6, 5, 4, 3, 2, 1, 0, 0};
constexpr int CONTENDED_LINES = 192;
constexpr int CONTENDED_T_PER_LINE = 128;

struct contention_timing {
    uint32_t first; // frame T-state of the first contended cycle
    uint32_t line;  // T-states per line
};
// 48K: first delay at T-state 14335, lines of 224 T-states (same sources).
constexpr contention_timing TIMING_48K = {14335, 224};
// 128K and +2: first delay at T-state 14361, lines of 228 T-states (same sources).
constexpr contention_timing TIMING_128K = {14361, 228};

// Zero outside each model's contention window; filled once, a line of the window at a time.
uint8_t table_48k[CONTENTION_TABLE_SIZE];
uint8_t table_128k[CONTENTION_TABLE_SIZE];
bool tables_filled;

// The delays of one line: the pattern over the 128 picture T-states.
constexpr std::array<uint8_t, CONTENDED_T_PER_LINE> make_line_delays() {
    std::array<uint8_t, CONTENDED_T_PER_LINE> line{};
    for (int t = 0; t < CONTENDED_T_PER_LINE; t++) line[t] = DELAY_PATTERN[t % 8];
    return line;
}
constexpr std::array<uint8_t, CONTENDED_T_PER_LINE> LINE_DELAYS = make_line_delays();

// The last T-state of a line with a delay: the pattern's last non-zero entry in the last group.
constexpr uint32_t last_delay_in_line() {
    uint32_t last = 0;
    for (uint32_t t = 0; t < CONTENDED_T_PER_LINE; t++)
        if (LINE_DELAYS[t]) last = t;
    return last;
}

// The end of a model's contention window (the T-state after its last delay; the window starts
// at timing.first).
constexpr uint32_t window_end_of(const contention_timing &timing) {
    return timing.first + (CONTENDED_LINES - 1) * timing.line + last_delay_in_line() + 1;
}
static_assert(window_end_of(TIMING_48K) < CONTENTION_TABLE_SIZE);
static_assert(window_end_of(TIMING_128K) < CONTENTION_TABLE_SIZE);

uint8_t delay_at(const contention_timing &timing, uint32_t t) {
    if (t < timing.first) return 0;
    uint32_t from = t - timing.first;
    uint32_t line = from / timing.line;
    uint32_t in_line = from % timing.line;
    if (line >= CONTENDED_LINES || in_line >= CONTENDED_T_PER_LINE) return 0;
    return DELAY_PATTERN[in_line % 8];
}

void fill(uint8_t *table, const contention_timing &timing) {
    for (uint32_t line = 0; line < CONTENDED_LINES; line++)
        std::memcpy(table + timing.first + line * timing.line, LINE_DELAYS.data(),
                    LINE_DELAYS.size());
}

// The window of the active table: known for the models' tables, found by a search through a
// table of the caller's own.
const uint8_t *window_table;
uint32_t window_first, window_end;

void find_window(const uint8_t *table) {
    window_first = window_end = 0;
    for (uint32_t t = 0; t < CONTENTION_TABLE_SIZE; t++) {
        if (!table[t]) continue;
        if (window_end == 0) window_first = t;
        window_end = t + 1;
    }
    window_table = table;
}

} // namespace

const uint8_t *contention_delays = table_48k;
uint8_t contention_slot[4];

int contention_setup() {
    if (!tables_filled) {
        fill(table_48k, TIMING_48K);
        fill(table_128k, TIMING_128K);
        tables_filled = true;
    }
    return 0;
}

void contention_select(int model_type) {
    const contention_timing &timing = model_type == MODEL_128K ? TIMING_128K : TIMING_48K;
    contention_delays = model_type == MODEL_128K ? table_128k : table_48k;
    window_first = timing.first;
    window_end = window_end_of(timing);
    window_table = contention_delays;
    std::memset(contention_slot, 0, sizeof contention_slot);
}

void contention_use(const uint8_t *table) {
    contention_delays = table;
    find_window(table);
}

void contention_window(uint32_t *first, uint32_t *end) {
    if (window_table != contention_delays) find_window(contention_delays);
    *first = window_first;
    *end = window_end;
}

uint8_t contention_delay_of(int model_type, uint32_t t) {
    return delay_at(model_type == MODEL_128K ? TIMING_128K : TIMING_48K, t);
}
