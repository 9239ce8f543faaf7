#include "shell/screen.h"

#include "core/display.h"
#include "core/machine.h"
#include "core/palette.h"
#include "core/ulaplus.h"
#include "shell/app.h"
#include "shell/info_window.h"

#include <algorithm>
#include <cstring>
#include <utility>

ScreenWindow::ScreenWindow(ShellApp &app, Surface &surface)
    : width(surface.width()), height(surface.height()), raw(surface.raw()), zx(app.zx), app_(app),
      surface_(surface) {}

// Compared, not counted: a machine put back to an earlier state (rewind) has another palette.
const uint16_t *ScreenWindow::colours_565() {
    if (!colours_made_ || std::memcmp(colours_from_, zx.ulaplus.palette, sizeof colours_from_)) {
        colours_made_ = true;
        std::memcpy(colours_from_, zx.ulaplus.palette, sizeof colours_from_);
        for (int i = 0; i < 256; i++)
            colours_565_[i] = display_colour_565(zx.ulaplus, static_cast<uint8_t>(i));
    }
    return colours_565_;
}

void ScreenWindow::on_message(const Message &m) {
    switch (m.type) {
    case MSG_DEACTIVATE:
        set_active(false);
        app_.set_paused(true, PAUSE_FOCUS_LOST);
        app_.fast_forward.held = false;
        app_.rewind_held = false;
        break;
    case MSG_KEY_DOWN:
    case MSG_KEY_UP: {
        const bool down = m.type == MSG_KEY_DOWN;
        const int code = m.param & 0xFFFF;
        if (code > 255) return;
        if (down) {
            pressed_here_[code] = true;
        } else if (!std::exchange(pressed_here_[code], false)) {
            // Its press went to a dialog (Escape closing the tape browser): the release lets
            // the key go, and does nothing else here.
            release_key(code, m.scan);
            return;
        }
        switch (code) {
        // The desktop's own keys, whatever the keyboard mode; the Spectrum never sees them.
        case DESKTOP_PAGE_DOWN: app_.fast_forward.held = down; return;
        case DESKTOP_PAGE_UP: app_.rewind_held = down; return;
        case DESKTOP_PRINT_SCREEN:
            if (down) app_.save_screenshot();
            return;
        case DESKTOP_F5:
        case DESKTOP_F10:
            // Open and the tape browser are dialogs: the machine pauses for them, and runs on
            // after when nothing else was chosen.
            if (!down) {
                release_all_keys();
                set_active(false);
                app_.set_paused(true, PAUSE_OTHER);
                app_.command_later(code == DESKTOP_F5 ? CMD_OPEN : CMD_TAPE_BROWSER, true);
            }
            return;
        case DESKTOP_PAUSE:
            // Pause/Break pauses, as Back does; on the information window it runs again.
            if (!down) {
                release_all_keys();
                set_active(false);
                app_.set_paused(true, PAUSE_PAUSE_KEY);
            }
            return;
        default: break;
        }
        if (down)
            on_key_down(code, m.scan);
        else
            on_key_up(code, m.scan);
        break;
    }
    case MSG_CHAR:
        if (app_.full_keyboard) desktop_keys.text(m.text, m.scan, app_.frames);
        break;
    default: break;
    }
}

void ScreenWindow::set_active(bool active) {
    if (active) {
        begin_draw();
        clear();
        display_repaint(zx);
        app_.mark_frame_time();
    } else {
        end_draw();
    }
}

bool ScreenWindow::begin_draw() {
    if (frame) return false;
    frame = surface_.pixels();
    return frame != nullptr;
}

void ScreenWindow::end_draw() {
    frame = nullptr;
}

void ScreenWindow::clear() {
    if (frame) std::memset(frame, 0, static_cast<size_t>(width) * height * 2);
}

void ScreenWindow::put(int c, int r, uint16_t colour) {
    if (c >= 0 && c < width && r >= 0 && r < height) frame[r * width + c] = colour;
}

uint16_t ScreenWindow::get(int c, int r) const {
    return (c >= 0 && c < width && r >= 0 && r < height) ? frame[r * width + c] : 0;
}

void ScreenWindow::output(int x, int y, const int colours[8]) {
    uint8_t pixels[8];
    for (int k = 0; k < 8; k++) pixels[k] = static_cast<uint8_t>(colours[k] & 15);
    output(x, y, 8, pixels);
}

void ScreenWindow::output(int x, int y, int count, const uint8_t *pixels) {
    if (y < 0 || y >= DISPLAY_FRAME_HEIGHT || x < 0 || count <= 0 ||
        count > DISPLAY_FRAME_WIDTH - x)
        return;
    if (picture_held_ && width >= 320 && height >= 240) {
        HeldSpan &span = held_spans_[y];
        span.from = static_cast<int16_t>(std::min<int>(span.from, x));
        span.to = static_cast<int16_t>(std::max<int>(span.to, x + count));
        return;
    }
    std::memcpy(&frame_colours[y][x], pixels, static_cast<size_t>(count));
    if (!frame) return;
    if (width >= 320 && height >= 240) {
        blit_frame(x, y, count, pixels);
        return;
    }
    const uint16_t *colours = colours_565();
    for (int k = 0; k + 8 <= count; k += 8) {
        uint16_t p[8];
        for (int i = 0; i < 8; i++) p[i] = colours[pixels[k + i]];
        output_group(x + k - DISPLAY_FRAME_X, y - DISPLAY_FRAME_Y, p);
    }
}

// Eight pixels at (x, y) of the picture (the border lies outside 0..255 x 0..191) on a display
// smaller than the frame.
void ScreenWindow::output_group(int x, int y, const uint16_t p[8]) {
    const bool picture_columns = x >= 0 && x < 256;
    const bool picture = picture_columns && y >= 0 && y < 192;
    if (!picture && !app_.border) return;
    // A display must be as tall as its blitter's rows: a shorter one is left alone. Around the
    // picture each shows as much of the border as it has room for: turned on 240x320; elsewhere
    // the lines above and below the picture where it spans the display's width.
    const bool portrait = app_.screen == SCREEN_PORTRAIT;
    if (width == 176 && height >= 220) {
        if (picture || (portrait && picture_columns)) blit_176x220(x, y, p);
    } else if (width == 240 && height == 240) {
        if (picture_columns) blit_240x240(x, y, p);
    } else if (width == 240 && height == 320) {
        if (picture || (portrait && picture_columns) || app_.screen == SCREEN_LANDSCAPE_LEFT ||
            app_.screen == SCREEN_LANDSCAPE_RIGHT)
            blit_240x320(x, y, p);
    }
}

void ScreenWindow::hold_picture(bool hold) {
    if (hold == picture_held_) return;
    if (!hold) show_held_picture();
    picture_held_ = hold;
}

void ScreenWindow::show_held_picture() {
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++) {
        HeldSpan &span = held_spans_[y];
        if (span.from >= span.to) continue;
        // The core's frame holds what these runs brought, and what came after them.
        std::memcpy(&frame_colours[y][span.from], display_frame_line(zx, y) + span.from,
                    static_cast<size_t>(span.to - span.from));
        if (frame) blit_frame(span.from, y, span.to - span.from, &frame_colours[y][span.from]);
        span = HeldSpan{};
    }
}

void ScreenWindow::repaint_frame() {
    if (!frame || width < DISPLAY_FRAME_WIDTH || height < DISPLAY_FRAME_HEIGHT) return;
    show_held_picture();
    clear();
    for (int y = 0; y < DISPLAY_FRAME_HEIGHT; y++)
        blit_frame(0, y, DISPLAY_FRAME_WIDTH, frame_colours[y]);
}

// The whole 320x240 frame (or the picture alone, with the border off) at the largest whole
// scale that fits, centred: a run of frame pixels (x, y) as `scale` rows of `scale` copies.
void ScreenWindow::blit_frame(int x, int y, int count, const uint8_t *pixels) {
    if (!app_.border) {
        if (y < DISPLAY_FRAME_Y || y >= DISPLAY_FRAME_Y + 192) return;
        const int from = std::max(x, DISPLAY_FRAME_X);
        const int to = std::min(x + count, DISPLAY_FRAME_X + 256);
        if (from >= to) return;
        pixels += from - x;
        count = to - from;
        x = from;
    }
    const int scale = std::min(width / DISPLAY_FRAME_WIDTH, height / DISPLAY_FRAME_HEIGHT);
    const int left = (width - scale * DISPLAY_FRAME_WIDTH) / 2;
    const int top = (height - scale * DISPLAY_FRAME_HEIGHT) / 2;
    uint16_t *row = frame + static_cast<size_t>(top + scale * y) * width + left + scale * x;
    const uint16_t *colours = colours_565();
    if (scale == 1) {
        for (int k = 0; k < count; k++) row[k] = colours[pixels[k]];
        return;
    }
    for (int k = 0; k < count; k++) {
        const uint16_t colour = colours[pixels[k]];
        for (int dx = 0; dx < scale; dx++) row[scale * k + dx] = colour;
    }
    const size_t bytes = static_cast<size_t>(scale) * count * sizeof *row;
    for (int dy = 1; dy < scale; dy++)
        std::memcpy(row + static_cast<size_t>(dy) * width, row, bytes);
}

// 256 columns into 240: the last two pixels of every sixteen are merged.
void ScreenWindow::blit_240x240(int x, int y, const uint16_t p[8]) {
    const int g = x / 16;
    const int r = y + 24;
    if (x % 16 == 0) {
        for (int k = 0; k < 6; k++) put(15 * g + k, r, p[k]);
        put(15 * g + 6, r, blend565(p[6], p[7]));
    } else {
        for (int k = 0; k < 8; k++) put(15 * g + 7 + k, r, p[k]);
    }
}

void ScreenWindow::blit_240x320(int x, int y, const uint16_t p[8]) {
    const int g = x / 16;
    switch (app_.screen) {
    case SCREEN_PORTRAIT:
        if (x % 16 == 0) {
            for (int k = 0; k < 6; k++) put(15 * g + k, y + 64, p[k]);
            put(15 * g + 6, y + 64, blend565(p[6], p[7]));
        } else {
            for (int k = 0; k < 8; k++) put(15 * g + 7 + k, y + 64, p[k]);
        }
        break;
    case SCREEN_LANDSCAPE_LEFT:
        for (int k = 0; k < 8; k++) put(215 - y, x + k + 32, p[k]);
        break;
    case SCREEN_LANDSCAPE_RIGHT:
        for (int k = 0; k < 8; k++) put(y + 24, 287 - x - k, p[k]);
        break;
    case SCREEN_PORTRAIT_STRETCH: {
        // 192 lines into 288 rows: every third row is the blend of its neighbours.
        const int row = (3 * y) / 2 + 16;
        const int partner_row = (y % 2 == 0) ? row - 2 : row + 2;
        const int between = (y % 2 == 0) ? row - 1 : row + 1;
        auto draw = [&](int c, uint16_t colour) {
            put(c, row, colour);
            put(c, between, blend565(colour, get(c, partner_row)));
        };
        if (x % 16 == 0) {
            for (int k = 0; k < 6; k++) draw(15 * g + k, p[k]);
            draw(15 * g + 6, blend565(p[6], p[7]));
        } else {
            for (int k = 0; k < 8; k++) draw(15 * g + 7 + k, p[k]);
        }
        break;
    }
    default: break; // nothing is drawn in an unknown orientation
    }
}

void ScreenWindow::blit_176x220(int x, int y, const uint16_t p[8]) {
    const int g = x / 16;
    switch (app_.screen) {
    case SCREEN_PORTRAIT: {
        const int r = y + 12;
        if (x % 16 == 0) {
            const uint16_t v[5] = {blend565(p[0], p[1]), blend565(p[1], p[2]), blend565(p[3], p[4]),
                                   blend565(p[4], p[5]), blend565(p[6], p[7])};
            for (int j = 0; j < 5; j++) put(11 * g + j, r, v[j]);
        } else {
            const uint16_t v[6] = {blend565(p[0], p[1]), blend565(p[1], p[2]),
                                   blend565(p[2], p[3]), blend565(p[3], p[4]),
                                   blend565(p[4], p[5]), blend565(p[6], p[7])};
            for (int j = 0; j < 6; j++) put(11 * g + 5 + j, r, v[j]);
        }
        break;
    }
    case SCREEN_LANDSCAPE_LEFT:
    case SCREEN_LANDSCAPE_RIGHT: {
        // Rotated and scaled by 7/8 both ways; lines that merge are blended with their partner.
        for (int k = 0; k < 7; k++) shadow[y][x + k] = p[k];
        const int column = 7 * (y / 8) + (y % 8) + 4;
        const int g8 = x / 8;
        const int s = 7 * g8 - 2;
        int partner = -1;
        if (y % 8 == 0 && y > 0) partner = y - 1;
        if (y % 8 == 7 && y < 191) partner = y + 1;
        const uint16_t merged = blend565(p[6], p[7]);
        for (int j = 0; j < 7; j++) {
            const int r = s + j;
            if (r < 0 || r > 219) continue;
            uint16_t v = j < 6 ? p[j] : merged;
            if (partner >= 0) v = blend565(v, shadow[partner][x + j]);
            if (app_.screen == SCREEN_LANDSCAPE_LEFT)
                put(175 - column, r, v);
            else
                put(column, 219 - r, v);
        }
        break;
    }
    default: break; // Portrait stretch draws nothing here
    }
}
