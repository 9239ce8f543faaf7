#include "core/display.h"

#include "core/machine.h"
#include "core/spec48.h"
#include "core/ula.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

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

// With the ULAplus palette on: FLASH and BRIGHT choose one of four tables of 16 entries, the
// ink the table's INK-th, the paper its (8 + PAPER)-th; nothing flashes.
constexpr std::array<group_colours, 256> make_ulaplus_attribute_colours() {
    std::array<group_colours, 256> table{};
    for (int attr = 0; attr < 256; attr++) {
        const int base = ULAPLUS_INDEX_BASE + (attr >> 6) * 16;
        const int ink = base + (attr & 7);
        const int paper = base + 8 + ((attr >> 3) & 7);
        table[attr] = {group_of(paper), group_of(ink ^ paper)};
    }
    return table;
}
constexpr std::array<group_colours, 256> ULAPLUS_ATTRIBUTE_COLOURS =
    make_ulaplus_attribute_colours();

static_assert(BITMAP_MASKS[0x80] == uint64_t{0xFF} << pixel_shift(0));
static_assert(ATTRIBUTE_COLOURS[1][0x80 | 0x40 | (5 << 3) | 6].paper == group_of(14));
static_assert(ULAPLUS_ATTRIBUTE_COLOURS[0x80 | (5 << 3) | 6].paper ==
              group_of(ULAPLUS_INDEX_BASE + 32 + 8 + 5));

// The frame as drawn, a word an 8-pixel group. NEVER_DRAWN (bytes 0xFF, no palette index) marks
// a group not drawn since display_init: it differs from every group drawn.
constexpr uint64_t NEVER_DRAWN = ~uint64_t{0};

bool is_picture_group(int y, int g) {
    return y >= DISPLAY_FRAME_Y && y < DISPLAY_FRAME_Y + DISPLAY_LINES && g >= PICTURE_GROUP_X &&
           g < PICTURE_GROUP_X + DISPLAY_COLUMNS;
}

// `count` groups of line y, set in `groups`, changed.
void note_unsent(machine &zx, int y, uint64_t groups, int count) {
    zx.display.unsent[y] |= groups;
    zx.display.any_unsent = true;
    zx.display.sent_count += count;
}

// Each line's changed groups to the host, a call for each run of neighbours.
void send_unsent(machine &zx) {
    if (!zx.display.any_unsent) return;
    zx.display.any_unsent = false;
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++) {
        uint64_t groups = zx.display.unsent[y];
        if (!groups) continue;
        zx.display.unsent[y] = 0;
        const auto *row = reinterpret_cast<const uint8_t *>(zx.display.frame_groups[y]);
        do {
            const int first = __builtin_ctzll(groups);
            const int count = __builtin_ctzll(~(groups >> first)); // groups has 40 bits at most
            if (zx.host.picture)
                zx.host.picture(zx.host.user, 8 * first, y, 8 * count, row + 8 * first);
            groups &= ~(((uint64_t{1} << count) - 1) << first);
        } while (groups);
    }
}

// The page the ULA shows: page 5, or the one the model's paging chose.
const uint8_t *shown_page(machine &zx) {
    return zx.ram[zx.paging.screen_page];
}

const group_colours *attribute_colours_now(machine &zx) {
    if (ulaplus_palette_on(zx.ulaplus)) return ULAPLUS_ATTRIBUTE_COLOURS.data();
    return ATTRIBUTE_COLOURS[zx.display.flash_phase != 0].data();
}

// The palette index the border shows: its colour, or with the ULAplus palette on the first
// table's paper of that colour.
int border_colour_now(machine &zx) {
    if (ulaplus_palette_on(zx.ulaplus)) return ULAPLUS_INDEX_BASE + 8 + zx.display.border;
    return zx.display.border;
}

uint64_t picture_group_now(machine &zx, int line, int column) {
    const uint8_t *screen = shown_page(zx);
    const group_colours &c = attribute_colours_now(zx)[screen[display_line_attr[line] + column]];
    return c.paper ^ (c.ink_xor_paper & BITMAP_MASKS[screen[display_line_offset[line] + column]]);
}

// Draws the picture groups of `line` whose bits are set in `columns` (not 0).
void draw_picture_groups(machine &zx, const uint8_t *screen, const group_colours *colours, int line,
                         uint32_t columns) {
    const uint8_t *bitmap = screen + display_line_offset[line];
    const uint8_t *attributes = screen + display_line_attr[line];
    uint64_t *row = zx.display.frame_groups[DISPLAY_FRAME_Y + line] + PICTURE_GROUP_X;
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
    if (changed) note_unsent(zx, DISPLAY_FRAME_Y + line, changed << PICTURE_GROUP_X, count);
}

// Picture groups whose bitmap fetch comes before T-state t.
int picture_position(machine &zx, uint32_t t) {
    const ula_beam &b = ula_beam_now(zx);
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
int border_position(machine &zx, uint32_t t) {
    const ula_beam &b = ula_beam_now(zx);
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

void mark(machine &zx, int line, uint32_t bits) {
    const uint32_t was = zx.display.dirty[line];
    if (!was) zx.display.dirty_lines++;
    zx.display.dirty[line] = was | bits;
}

void mark_everything(machine &zx) {
    for (uint32_t &word : zx.display.dirty) word = 0xFFFFFFFF;
    zx.display.dirty_lines = DISPLAY_LINES;
}

// Draws the changed picture bytes the beam fetches up to picture group `target`.
void picture_catch_up(machine &zx, int target) {
    if (zx.display.picture_done >= target) return;
    if (!zx.display.dirty_lines) {
        zx.display.picture_done = target;
        return;
    }
    const uint8_t *screen = shown_page(zx);
    const group_colours *colours = attribute_colours_now(zx);
    // The progress and the count in locals: the marks (words of the same machine) could
    // otherwise be taken to change them at every store.
    int done = zx.display.picture_done;
    int dirty_lines = zx.display.dirty_lines;
    while (done < target) {
        const int line = done / DISPLAY_COLUMNS;
        const int from = done % DISPLAY_COLUMNS;
        const int to =
            line == target / DISPLAY_COLUMNS ? target % DISPLAY_COLUMNS : DISPLAY_COLUMNS;
        const uint32_t below_to = to == DISPLAY_COLUMNS ? 0xFFFFFFFFu : (1u << to) - 1;
        const uint32_t todo = zx.display.dirty[line] & below_to & ~((1u << from) - 1);
        if (todo) {
            const uint32_t left = zx.display.dirty[line] & ~todo;
            zx.display.dirty[line] = left;
            if (!left) dirty_lines--;
            draw_picture_groups(zx, screen, colours, line, todo);
        }
        done = line * DISPLAY_COLUMNS + to;
    }
    zx.display.picture_done = done;
    zx.display.dirty_lines = dirty_lines;
}

// A write is about to change the bytes of picture groups `line`, `line` + 1, ..., `last_line` of
// `column`: if the beam has fetched one of them and this frame has not drawn it yet, the beam's
// drawing catches up now, so that it shows the bytes as they were fetched.
[[gnu::always_inline]] inline void catch_up_before_change(machine &zx, int line, int column,
                                                          int last_line) {
    if (last_line * DISPLAY_COLUMNS + column < zx.display.picture_done) return;
    if (zx.tstates > ula_fetch_t(ula_beam_now(zx), line, column))
        picture_catch_up(zx, picture_position(zx, zx.tstates));
}

// Border groups g0 <= g < g1 of frame line y in `colour`. A line whose whole border shows one
// colour is remembered, so a line drawn again in that colour costs one comparison.
void draw_border_run(machine &zx, int y, int g0, int g1, int colour) {
    if (zx.display.line_colour[y] == colour) return;
    const uint64_t group = group_of(colour);
    uint64_t *row = zx.display.frame_groups[y];
    uint64_t changed = 0;
    int count = 0;
    for (int g = g0; g < g1; g++) {
        if (row[g] == group) continue;
        row[g] = group;
        changed |= uint64_t{1} << g;
        count++;
    }
    if (changed) note_unsent(zx, y, changed, count);
    zx.display.border_uniform = -1;
    zx.display.line_colour[y] =
        (g0 == 0 && g1 == DISPLAY_FRAME_GROUPS) ? static_cast<int8_t>(colour) : -1;
}

// Draws the border groups the beam shows up to frame group `target` in the current colour.
void border_catch_up(machine &zx, int target) {
    if (zx.display.border_done >= target) return;
    const int colour = border_colour_now(zx);
    if (zx.display.border_uniform == colour) { // already shown in this colour everywhere
        zx.display.border_done = target;
        return;
    }
    int y = zx.display.border_done / DISPLAY_FRAME_GROUPS,
        g = zx.display.border_done % DISPLAY_FRAME_GROUPS;
    const int last_y = target / DISPLAY_FRAME_GROUPS, last_g = target % DISPLAY_FRAME_GROUPS;
    for (; y < last_y || (y == last_y && g < last_g); y++, g = 0) {
        const int end = y == last_y ? last_g : DISPLAY_FRAME_GROUPS;
        if (y < DISPLAY_FRAME_Y || y >= DISPLAY_FRAME_Y + DISPLAY_LINES) {
            draw_border_run(zx, y, g, end, colour);
            continue;
        }
        // A picture line: the groups left and right of the picture.
        constexpr int RIGHT = PICTURE_GROUP_X + DISPLAY_COLUMNS;
        if (g == 0 && end == DISPLAY_FRAME_GROUPS) {
            if (zx.display.line_colour[y] == colour) continue;
            draw_border_run(zx, y, 0, PICTURE_GROUP_X, colour);
            draw_border_run(zx, y, RIGHT, DISPLAY_FRAME_GROUPS, colour);
            zx.display.line_colour[y] = static_cast<int8_t>(colour);
            continue;
        }
        if (g < PICTURE_GROUP_X) draw_border_run(zx, y, g, std::min(end, PICTURE_GROUP_X), colour);
        if (end > RIGHT) draw_border_run(zx, y, std::max(g, RIGHT), end, colour);
    }
    zx.display.border_done = target;
}

// The column of a character cell in all 8 of its lines.
void mark_cell(machine &zx, int attr_offset) {
    uint32_t *lines = zx.display.dirty + display_attr_line[attr_offset];
    const uint32_t bit = 1u << display_attr_column[attr_offset];
    int newly_dirty = 0; // counted aside: the marks cannot then be taken to change the count
    for (int i = 0; i < 8; i++) {
        newly_dirty += lines[i] == 0;
        lines[i] |= bit;
    }
    zx.display.dirty_lines += newly_dirty;
}

void mark_flashing_cells(machine &zx) {
    for (int k = 0; k < DISPLAY_ATTR_BYTES; k++)
        if (screen_read(zx, static_cast<uint16_t>(ATTR_START + k)) & 0x80) mark_cell(zx, k);
}

// The frame groups before `end` (in beam order) go to the host again.
void note_unsent_before(machine &zx, int end) {
    const int lines = end / DISPLAY_FRAME_GROUPS, rest = end % DISPLAY_FRAME_GROUPS;
    for (int y = 0; y < lines; y++) note_unsent(zx, y, EVERY_GROUP, DISPLAY_FRAME_GROUPS);
    if (rest) note_unsent(zx, lines, (uint64_t{1} << rest) - 1, rest);
}

// Every group of the frame goes to the host again.
void send_everything(machine &zx) {
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++)
        note_unsent(zx, y, EVERY_GROUP, DISPLAY_FRAME_GROUPS);
    send_unsent(zx);
}

} // namespace

int display_init(machine &zx) {
    for (auto &row : zx.display.frame_groups)
        for (uint64_t &group : row) group = NEVER_DRAWN;
    for (uint64_t &groups : zx.display.unsent) groups = 0;
    zx.display.any_unsent = false;
    mark_everything(zx);
    zx.display.flash_counter = 0;
    zx.display.flash_phase = 0;
    zx.display.picture_done = zx.display.border_done = 0;
    zx.display.border_uniform = -1;
    zx.display.border_changed = false;
    for (int8_t &c : zx.display.line_colour) c = -1;
    zx.display.sent_count = 0;
    zx.display.resend_below = 0;
    return 0;
}

void display_write(machine &zx, uint16_t address, uint8_t value) {
    if (address < 0x4000 || address >= 0x5B00) return;
    const uint16_t offset = static_cast<uint16_t>(address - 0x4000);
    if (value == shown_page(zx)[offset]) return;
    if (offset < ATTR_START) {
        const int line = display_offset_line[offset], column = display_offset_column[offset];
        catch_up_before_change(zx, line, column, line);
        mark(zx, line, 1u << column);
    } else {
        const int cell = offset - ATTR_START;
        const int top = display_attr_line[cell];
        catch_up_before_change(zx, top, display_attr_column[cell], top + 7);
        mark_cell(zx, cell);
    }
}

void display_set_border(machine &zx, uint8_t colour) {
    colour &= 7;
    if (colour == zx.display.border) return;
    border_catch_up(zx, border_position(zx, zx.tstates));
    zx.display.border = colour;
    zx.display.border_changed = true;
}

void display_catch_up(machine &zx) {
    picture_catch_up(zx, picture_position(zx, zx.tstates));
    border_catch_up(zx, border_position(zx, zx.tstates));
}

void display_beam_moved(machine &zx) {
    zx.display.picture_done = picture_position(zx, zx.tstates);
    zx.display.border_done = border_position(zx, zx.tstates);
    zx.display.border_changed = true; // the frame shows what was there before, in part
}

void display_mark_all(machine &zx) {
    mark_everything(zx);
}

int display_update(machine &zx) {
    display_catch_up(zx);
    send_unsent(zx);
    const int count = zx.display.sent_count;
    zx.display.sent_count = 0;
    return count;
}

void display_redraw_all(machine &zx) {
    const int border_colour = border_colour_now(zx);
    const uint64_t border = group_of(border_colour);
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++)
        for (int g = 0; g < DISPLAY_FRAME_GROUPS; g++)
            zx.display.frame_groups[y][g] =
                is_picture_group(y, g)
                    ? picture_group_now(zx, y - DISPLAY_FRAME_Y, g - PICTURE_GROUP_X)
                    : border;
    send_everything(zx);
    for (uint32_t &word : zx.display.dirty) word = 0;
    zx.display.dirty_lines = 0;
    zx.display.border_uniform = border_colour;
    display_beam_moved(zx);
    zx.display.border_changed = false;
    zx.display.resend_below = 0;
    for (int8_t &c : zx.display.line_colour) c = static_cast<int8_t>(border_colour);
}

void display_repaint(machine &zx) {
    for (const auto &row : zx.display.frame_groups)
        for (uint64_t group : row)
            if (group == NEVER_DRAWN) {
                display_redraw_all(zx); // nothing drawn yet: the frame as it is now
                return;
            }
    send_everything(zx);
}

int display_end_frame(machine &zx) {
    picture_catch_up(zx, PICTURE_GROUPS);
    border_catch_up(zx, FRAME_GROUPS);
    send_unsent(zx);
    if (zx.display.resend_below) { // shown this frame in colours the palette no longer has
        note_unsent_before(zx, zx.display.resend_below);
        zx.display.resend_below = 0;
    }
    if (!zx.display.border_changed) zx.display.border_uniform = border_colour_now(zx);
    zx.display.picture_done = zx.display.border_done = 0;
    zx.display.border_changed = false;
    zx.display.flash_counter++;
    if (zx.display.flash_counter == FLASH_HALF_CYCLE) {
        zx.display.flash_phase = 1;
        mark_flashing_cells(zx);
    } else if (zx.display.flash_counter == 2 * FLASH_HALF_CYCLE) {
        zx.display.flash_phase = 0;
        mark_flashing_cells(zx);
        zx.display.flash_counter = 0;
    }
    return 0;
}

const uint8_t *display_frame_line(machine &zx, int y) {
    return reinterpret_cast<const uint8_t *>(zx.display.frame_groups[y]);
}

void display_colours_changing(machine &zx) {
    display_catch_up(zx);
    send_unsent(zx);
}

void display_colour_mode_changed(machine &zx) {
    mark_everything(zx);
    zx.display.border_uniform = -1;
    zx.display.border_changed = true;
    for (int8_t &c : zx.display.line_colour) c = -1;
}

void display_palette_changed(machine &zx) {
    // What the beam shows from here on is sent in the new colours; what it has shown this frame
    // keeps the old ones, and goes again after the frame's end.
    const int shown = border_position(zx, zx.tstates);
    const int line = shown / DISPLAY_FRAME_GROUPS, rest = shown % DISPLAY_FRAME_GROUPS;
    if (line < DISPLAY_FRAME_HEIGHT)
        note_unsent(zx, line, EVERY_GROUP & ~((uint64_t{1} << rest) - 1),
                    DISPLAY_FRAME_GROUPS - rest);
    for (int y = line + 1; y < DISPLAY_FRAME_HEIGHT; y++)
        note_unsent(zx, y, EVERY_GROUP, DISPLAY_FRAME_GROUPS);
    zx.display.resend_below = std::max(zx.display.resend_below, shown);
}
