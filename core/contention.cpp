#include "core/contention.h"

#include "core/machine.h"

#include <array>
#include <cstring>

namespace {

// The ULA fetches screen bytes during the 128 picture T-states of each of the 192 display
// lines, in groups of 8; a cycle that starts inside a group waits by the row's pattern until
// the group's fetches are done.
constexpr int CONTENDED_LINES = MODEL_PICTURE_LINES;
constexpr int CONTENDED_T_PER_LINE = MODEL_PICTURE_LINE_T;
constexpr int PATTERN_LENGTH = 8;

// Zero outside each model's contention window; filled once, a line of the window at a time.
uint8_t tables[MODEL_COUNT][CONTENTION_TABLE_SIZE];
bool tables_filled;

// The delays of one line: the row's pattern over the 128 picture T-states.
std::array<uint8_t, CONTENDED_T_PER_LINE> line_delays(const model_row &row) {
    std::array<uint8_t, CONTENDED_T_PER_LINE> line{};
    for (int t = 0; t < CONTENDED_T_PER_LINE; t++)
        line[t] = row.contention_pattern[t % PATTERN_LENGTH];
    return line;
}

// The last T-state of a line with a delay: the pattern's last non-zero entry in the last group.
constexpr uint32_t last_delay_in_line(const model_row &row) {
    uint32_t last = 0;
    for (uint32_t t = 0; t < CONTENDED_T_PER_LINE; t++)
        if (row.contention_pattern[t % PATTERN_LENGTH]) last = t;
    return last;
}

// The end of a model's contention window (the T-state after its last delay; the window starts
// at the row's contention_first_t).
constexpr uint32_t window_end_of(const model_row &row) {
    return row.contention_first_t + (CONTENDED_LINES - 1) * row.line_t + last_delay_in_line(row) +
           1;
}
constexpr bool windows_fit() {
    for (const model_row &row : MODEL_ROWS)
        if (window_end_of(row) >= CONTENTION_TABLE_SIZE) return false;
    return true;
}
static_assert(windows_fit());

uint8_t delay_at(const model_row &row, uint32_t t) {
    if (t < row.contention_first_t) return 0;
    uint32_t from = t - row.contention_first_t;
    uint32_t line = from / row.line_t;
    uint32_t in_line = from % row.line_t;
    if (line >= CONTENDED_LINES || in_line >= CONTENDED_T_PER_LINE) return 0;
    return row.contention_pattern[in_line % PATTERN_LENGTH];
}

void fill(uint8_t *table, const model_row &row) {
    const std::array<uint8_t, CONTENDED_T_PER_LINE> delays = line_delays(row);
    for (uint32_t line = 0; line < CONTENDED_LINES; line++)
        std::memcpy(table + row.contention_first_t + line * row.line_t, delays.data(),
                    delays.size());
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

const uint8_t *contention_delays = tables[MODEL_48K];
uint8_t contention_slot[4];

int contention_setup() {
    if (!tables_filled) {
        for (int type = 0; type < MODEL_COUNT; type++) fill(tables[type], MODEL_ROWS[type]);
        tables_filled = true;
    }
    return 0;
}

void contention_select(int model_type) {
    const model_row &row = MODEL_ROWS[model_type];
    contention_delays = tables[model_type];
    window_first = row.contention_first_t;
    window_end = window_end_of(row);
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
    return delay_at(MODEL_ROWS[model_type], t);
}
