#include "core/display.h"

#include "core/host.h"
#include "core/machine.h"
#include "core/spec48.h"
#include "core/ula.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

uint32_t display_dirty[DISPLAY_LINES];
uint16_t display_line_offset[DISPLAY_LINES];
uint16_t display_line_attr[DISPLAY_LINES];
uint16_t display_offset_line[DISPLAY_PIXEL_BYTES];
uint16_t display_offset_column[DISPLAY_PIXEL_BYTES];
uint16_t display_attr_line[DISPLAY_ATTR_BYTES];
uint16_t display_attr_column[DISPLAY_ATTR_BYTES];
int display_flash_counter;
int display_flash_phase;
uint8_t display_border;

namespace {

constexpr uint16_t ATTR_START = 0x1800;
constexpr int FLASH_HALF_CYCLE = 16;
constexpr int PICTURE_GROUPS = DISPLAY_LINES * DISPLAY_COLUMNS;
constexpr int FRAME_GROUPS = DISPLAY_FRAME_HEIGHT * DISPLAY_FRAME_GROUPS;
constexpr int PICTURE_GROUP_X = DISPLAY_FRAME_X / 8;
constexpr uint64_t EVERY_GROUP = (uint64_t{1} << DISPLAY_FRAME_GROUPS) - 1;
// The beam draws two pixels a T-state: an 8-pixel group takes 4.
constexpr int GROUP_T = 4;

// An 8-pixel group as one word: pixel i (left to right) is the byte at address offset i.
constexpr int pixel_shift(int pixel) {
    return 8 * (std::endian::native == std::endian::little ? pixel : 7 - pixel);
}

// Eight pixels of one colour.
constexpr uint64_t group_of(int colour) {
    return 0x0101010101010101u * static_cast<uint64_t>(colour);
}

// For each bitmap byte, 0xFF in the pixels it sets: bit 7 is the leftmost pixel.
constexpr std::array<uint64_t, 256> make_bitmap_masks() {
    std::array<uint64_t, 256> masks{};
    for (int byte = 0; byte < 256; byte++)
        for (int pixel = 0; pixel < 8; pixel++)
            if ((byte >> (7 - pixel)) & 1) masks[byte] |= uint64_t{0xFF} << pixel_shift(pixel);
    return masks;
}
constexpr std::array<uint64_t, 256> BITMAP_MASKS = make_bitmap_masks();

// An attribute's group colours: paper everywhere, and ink ^ paper to put in where the bitmap
// sets pixels (0 when ink and paper are alike: the bitmap does not show).
struct group_colours {
    uint64_t paper;
    uint64_t ink_xor_paper;
};

// Attribute bits: 0-2 ink, 3-5 paper, 6 BRIGHT (both from the bright half of the palette),
// 7 FLASH (ink and paper swapped in the second half of the FLASH cycle).
constexpr std::array<std::array<group_colours, 256>, 2> make_attribute_colours() {
    std::array<std::array<group_colours, 256>, 2> table{};
    for (int phase = 0; phase < 2; phase++)
        for (int attr = 0; attr < 256; attr++) {
            const int bright = ((attr >> 6) & 1) * 8;
            int ink = bright + (attr & 7);
            int paper = bright + ((attr >> 3) & 7);
            if ((attr & 0x80) && phase) std::swap(ink, paper);
            table[phase][attr] = {group_of(paper), group_of(ink ^ paper)};
        }
    return table;
}
constexpr std::array<std::array<group_colours, 256>, 2> ATTRIBUTE_COLOURS =
    make_attribute_colours();

static_assert(BITMAP_MASKS[0x80] == uint64_t{0xFF} << pixel_shift(0));
static_assert(ATTRIBUTE_COLOURS[1][0x80 | 0x40 | (5 << 3) | 6].paper == group_of(14));

// The frame as drawn, a word an 8-pixel group. NEVER_DRAWN (bytes 0xFF, no palette index) marks
// a group not drawn since display_init: it differs from every group drawn.
constexpr uint64_t NEVER_DRAWN = ~uint64_t{0};
uint64_t frame_groups[DISPLAY_FRAME_HEIGHT][DISPLAY_FRAME_GROUPS];
// Groups of each line that changed since the host last received them: bit g for group g.
uint64_t unsent[DISPLAY_FRAME_HEIGHT];
bool any_unsent;
// Groups changed (or sent again whole) since display_update last counted them.
int sent_count;

// How far the beam has drawn this frame: picture groups in fetch order (line * 32 + column),
// frame groups in beam order (line * 40 + group). Every picture group from picture_done up to the
// beam shows screen memory as it was when the beam passed it: a write to one of them is drawn
// only after the beam catches up.
int picture_done;
int border_done;
// The colour every border group of the frame has, or -1 when they differ.
int border_uniform;
// The border colour changed during this frame.
bool border_changed;
// Lines with a mark in display_dirty: none, and the frame's end has nothing to look at.
int dirty_lines;
// The colour every border group of a frame line has, or -1.
int8_t line_colour[DISPLAY_FRAME_HEIGHT];

bool is_picture_group(int y, int g) {
    return y >= DISPLAY_FRAME_Y && y < DISPLAY_FRAME_Y + DISPLAY_LINES && g >= PICTURE_GROUP_X &&
           g < PICTURE_GROUP_X + DISPLAY_COLUMNS;
}

// `count` groups of line y, set in `groups`, changed.
void note_unsent(int y, uint64_t groups, int count) {
    unsent[y] |= groups;
    any_unsent = true;
    sent_count += count;
}

// Each line's changed groups to the host, a call for each run of neighbours.
void send_unsent() {
    if (!any_unsent) return;
    any_unsent = false;
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++) {
        uint64_t groups = unsent[y];
        if (!groups) continue;
        unsent[y] = 0;
        const auto *row = reinterpret_cast<const uint8_t *>(frame_groups[y]);
        do {
            const int first = __builtin_ctzll(groups);
            const int count = __builtin_ctzll(~(groups >> first)); // groups has 40 bits at most
            screen_output_update(8 * first, y, 8 * count, row + 8 * first);
            groups &= ~(((uint64_t{1} << count) - 1) << first);
        } while (groups);
    }
}

// The page the ULA shows: page 5, or the one the model's paging chose.
const uint8_t *shown_page() {
    return ram_pages[active_model->screen_page];
}

const group_colours *attribute_colours_now() {
    return ATTRIBUTE_COLOURS[display_flash_phase != 0].data();
}

uint64_t picture_group_now(int line, int column) {
    const uint8_t *screen = shown_page();
    const group_colours &c = attribute_colours_now()[screen[display_line_attr[line] + column]];
    return c.paper ^ (c.ink_xor_paper & BITMAP_MASKS[screen[display_line_offset[line] + column]]);
}

// Draws the picture groups of `line` whose bits are set in `columns` (not 0).
void draw_picture_groups(const uint8_t *screen, const group_colours *colours, int line,
                         uint32_t columns) {
    const uint8_t *bitmap = screen + display_line_offset[line];
    const uint8_t *attributes = screen + display_line_attr[line];
    uint64_t *row = frame_groups[DISPLAY_FRAME_Y + line] + PICTURE_GROUP_X;
    uint64_t changed = 0;
    int count = 0;
    do {
        const int column = __builtin_ctz(columns);
        const group_colours &c = colours[attributes[column]];
        const uint64_t group = c.paper ^ (c.ink_xor_paper & BITMAP_MASKS[bitmap[column]]);
        if (row[column] != group) {
            row[column] = group;
            changed |= uint64_t{1} << column;
            count++;
        }
        columns &= columns - 1;
    } while (columns);
    if (changed) note_unsent(DISPLAY_FRAME_Y + line, changed << PICTURE_GROUP_X, count);
}

// Picture groups whose bitmap fetch comes before T-state t.
int picture_position(uint32_t t) {
    const ula_beam &b = ula_beam_now();
    if (t <= b.first_fetch_t) return 0;
    const uint32_t since = t - b.first_fetch_t;
    const uint32_t line = since / b.line_t;
    if (line >= DISPLAY_LINES) return PICTURE_GROUPS;
    const uint32_t within = since - line * b.line_t;
    const uint32_t rest = within % ULA_FETCH_GROUP_T;
    uint32_t columns = 2 * (within / ULA_FETCH_GROUP_T) + (rest > 0) + (rest > 2);
    if (columns > DISPLAY_COLUMNS) columns = DISPLAY_COLUMNS;
    return static_cast<int>(line * DISPLAY_COLUMNS + columns);
}

// Frame groups the beam has begun to show before T-state t.
int border_position(uint32_t t) {
    const ula_beam &b = ula_beam_now();
    const uint32_t origin =
        b.first_pixel_t - DISPLAY_FRAME_Y * b.line_t - PICTURE_GROUP_X * GROUP_T;
    if (t <= origin) return 0;
    const uint32_t since = t - origin;
    const uint32_t y = since / b.line_t;
    if (y >= DISPLAY_FRAME_HEIGHT) return FRAME_GROUPS;
    uint32_t groups = (since - y * b.line_t + GROUP_T - 1) / GROUP_T;
    if (groups > DISPLAY_FRAME_GROUPS) groups = DISPLAY_FRAME_GROUPS;
    return static_cast<int>(y * DISPLAY_FRAME_GROUPS + groups);
}

void mark(int line, uint32_t bits) {
    if (!display_dirty[line]) dirty_lines++;
    display_dirty[line] |= bits;
}

void mark_everything() {
    for (uint32_t &word : display_dirty) word = 0xFFFFFFFF;
    dirty_lines = DISPLAY_LINES;
}

// Draws the changed picture bytes the beam fetches up to picture group `target`.
void picture_catch_up(int target) {
    if (picture_done >= target) return;
    if (!dirty_lines) {
        picture_done = target;
        return;
    }
    const uint8_t *screen = shown_page();
    const group_colours *colours = attribute_colours_now();
    while (picture_done < target) {
        const int line = picture_done / DISPLAY_COLUMNS;
        const int from = picture_done % DISPLAY_COLUMNS;
        const int to =
            line == target / DISPLAY_COLUMNS ? target % DISPLAY_COLUMNS : DISPLAY_COLUMNS;
        const uint32_t below_to = to == DISPLAY_COLUMNS ? 0xFFFFFFFFu : (1u << to) - 1;
        const uint32_t todo = display_dirty[line] & below_to & ~((1u << from) - 1);
        if (todo) {
            display_dirty[line] &= ~todo;
            if (!display_dirty[line]) dirty_lines--;
            draw_picture_groups(screen, colours, line, todo);
        }
        picture_done = line * DISPLAY_COLUMNS + to;
    }
}

// A write is about to change the bytes of picture groups `line`, `line` + 1, ..., `last_line` of
// `column`: if the beam has fetched one of them and this frame has not drawn it yet, the beam's
// drawing catches up now, so that it shows the bytes as they were fetched.
void catch_up_before_change(int line, int column, int last_line) {
    if (last_line * DISPLAY_COLUMNS + column < picture_done) return;
    if (tstates > ula_fetch_t(ula_beam_now(), line, column))
        picture_catch_up(picture_position(tstates));
}

// Border groups g0 <= g < g1 of frame line y in `colour`. A line whose whole border shows one
// colour is remembered, so a line drawn again in that colour costs one comparison.
void draw_border_run(int y, int g0, int g1, int colour) {
    if (line_colour[y] == colour) return;
    const uint64_t group = group_of(colour);
    uint64_t *row = frame_groups[y];
    uint64_t changed = 0;
    int count = 0;
    for (int g = g0; g < g1; g++) {
        if (row[g] == group) continue;
        row[g] = group;
        changed |= uint64_t{1} << g;
        count++;
    }
    if (changed) note_unsent(y, changed, count);
    border_uniform = -1;
    line_colour[y] = (g0 == 0 && g1 == DISPLAY_FRAME_GROUPS) ? static_cast<int8_t>(colour) : -1;
}

// Draws the border groups the beam shows up to frame group `target` in the current colour.
void border_catch_up(int target) {
    if (border_done >= target) return;
    const int colour = display_border;
    if (border_uniform == colour) { // already shown in this colour everywhere
        border_done = target;
        return;
    }
    int y = border_done / DISPLAY_FRAME_GROUPS, g = border_done % DISPLAY_FRAME_GROUPS;
    const int last_y = target / DISPLAY_FRAME_GROUPS, last_g = target % DISPLAY_FRAME_GROUPS;
    for (; y < last_y || (y == last_y && g < last_g); y++, g = 0) {
        const int end = y == last_y ? last_g : DISPLAY_FRAME_GROUPS;
        if (y < DISPLAY_FRAME_Y || y >= DISPLAY_FRAME_Y + DISPLAY_LINES) {
            draw_border_run(y, g, end, colour);
            continue;
        }
        // A picture line: the groups left and right of the picture.
        constexpr int RIGHT = PICTURE_GROUP_X + DISPLAY_COLUMNS;
        if (g == 0 && end == DISPLAY_FRAME_GROUPS) {
            if (line_colour[y] == colour) continue;
            draw_border_run(y, 0, PICTURE_GROUP_X, colour);
            draw_border_run(y, RIGHT, DISPLAY_FRAME_GROUPS, colour);
            line_colour[y] = static_cast<int8_t>(colour);
            continue;
        }
        if (g < PICTURE_GROUP_X) draw_border_run(y, g, std::min(end, PICTURE_GROUP_X), colour);
        if (end > RIGHT) draw_border_run(y, std::max(g, RIGHT), end, colour);
    }
    border_done = target;
}

// The column of a character cell in all 8 of its lines.
void mark_cell(int attr_offset) {
    uint32_t *lines = display_dirty + display_attr_line[attr_offset];
    const uint32_t bit = 1u << display_attr_column[attr_offset];
    for (int i = 0; i < 8; i++) {
        dirty_lines += lines[i] == 0;
        lines[i] |= bit;
    }
}

void mark_flashing_cells() {
    for (int k = 0; k < DISPLAY_ATTR_BYTES; k++)
        if (screen_read(static_cast<uint16_t>(ATTR_START + k)) & 0x80) mark_cell(k);
}

// Every group of the frame goes to the host again.
void send_everything() {
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++)
        note_unsent(y, EVERY_GROUP, DISPLAY_FRAME_GROUPS);
    send_unsent();
}

} // namespace

int display_init() {
    for (int t = 0; t < 3; t++)
        for (int r = 0; r < 8; r++)
            for (int p = 0; p < 8; p++) {
                int y = t * 64 + r * 8 + p;
                display_line_offset[y] = static_cast<uint16_t>(t * 2048 + r * 32 + p * 256);
                display_line_attr[y] = static_cast<uint16_t>((y / 8 + 192) * 32);
            }
    for (int y = 0; y < DISPLAY_LINES; y++)
        for (int n = 0; n < DISPLAY_COLUMNS; n++) {
            int o = display_line_offset[y] + n;
            display_offset_line[o] = static_cast<uint16_t>(y);
            display_offset_column[o] = static_cast<uint16_t>(n);
        }
    for (int k = 0; k < 24; k++)
        for (int n = 0; n < DISPLAY_COLUMNS; n++) {
            display_attr_line[k * 32 + n] = static_cast<uint16_t>(k * 8);
            display_attr_column[k * 32 + n] = static_cast<uint16_t>(n);
        }
    for (auto &row : frame_groups)
        for (uint64_t &group : row) group = NEVER_DRAWN;
    for (uint64_t &groups : unsent) groups = 0;
    any_unsent = false;
    mark_everything();
    display_flash_counter = 0;
    display_flash_phase = 0;
    picture_done = border_done = 0;
    border_uniform = -1;
    border_changed = false;
    for (int8_t &c : line_colour) c = -1;
    sent_count = 0;
    return 0;
}

void display_write(uint16_t address, uint8_t value) {
    if (address < 0x4000 || address >= 0x5B00) return;
    const uint16_t offset = static_cast<uint16_t>(address - 0x4000);
    if (value == shown_page()[offset]) return;
    if (offset < ATTR_START) {
        const int line = display_offset_line[offset], column = display_offset_column[offset];
        catch_up_before_change(line, column, line);
        mark(line, 1u << column);
    } else {
        const int cell = offset - ATTR_START;
        const int top = display_attr_line[cell];
        catch_up_before_change(top, display_attr_column[cell], top + 7);
        mark_cell(cell);
    }
}

void display_set_border(uint8_t colour) {
    colour &= 7;
    if (colour == display_border) return;
    border_catch_up(border_position(tstates));
    display_border = colour;
    border_changed = true;
}

void display_catch_up() {
    picture_catch_up(picture_position(tstates));
    border_catch_up(border_position(tstates));
}

void display_beam_moved() {
    picture_done = picture_position(tstates);
    border_done = border_position(tstates);
    border_changed = true; // the frame shows what was there before, in part
}

void display_mark_all() {
    mark_everything();
}

int display_update() {
    display_catch_up();
    send_unsent();
    const int count = sent_count;
    sent_count = 0;
    return count;
}

void display_redraw_all() {
    const uint64_t border = group_of(display_border);
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++)
        for (int g = 0; g < DISPLAY_FRAME_GROUPS; g++)
            frame_groups[y][g] = is_picture_group(y, g)
                                     ? picture_group_now(y - DISPLAY_FRAME_Y, g - PICTURE_GROUP_X)
                                     : border;
    send_everything();
    for (uint32_t &word : display_dirty) word = 0;
    dirty_lines = 0;
    border_uniform = display_border;
    display_beam_moved();
    border_changed = false;
    for (int8_t &c : line_colour) c = static_cast<int8_t>(display_border);
}

void display_repaint() {
    for (const auto &row : frame_groups)
        for (uint64_t group : row)
            if (group == NEVER_DRAWN) {
                display_redraw_all(); // nothing drawn yet: the frame as it is now
                return;
            }
    send_everything();
}

int display_end_frame() {
    picture_catch_up(PICTURE_GROUPS);
    border_catch_up(FRAME_GROUPS);
    send_unsent();
    if (!border_changed) border_uniform = display_border;
    picture_done = border_done = 0;
    border_changed = false;
    display_flash_counter++;
    if (display_flash_counter == FLASH_HALF_CYCLE) {
        display_flash_phase = 1;
        mark_flashing_cells();
    } else if (display_flash_counter == 2 * FLASH_HALF_CYCLE) {
        display_flash_phase = 0;
        mark_flashing_cells();
        display_flash_counter = 0;
    }
    return 0;
}

const uint8_t *display_frame_line(int y) {
    return reinterpret_cast<const uint8_t *>(frame_groups[y]);
}
