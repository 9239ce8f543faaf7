#include "shell/info_window.h"

#include "core/machine.h"
#include "shell/app.h"
#include "shell/text.h"

#include <cstring>

InfoWindow::InfoWindow(ShellApp &app, Surface &surface) : app_(app), surface_(surface) {}

std::string InfoWindow::status_line() const {
    return std::to_string(surface_.width()) + "x" + std::to_string(surface_.height()) +
           (surface_.raw() ? " raw" : " GAPI");
}

void InfoWindow::on_message(const Message &m) {
    switch (m.type) {
    case MSG_KEY_UP:
        if (m.param == 112) on_command(CMD_RUN);
        if (m.param == 113) on_command(CMD_MENU);
        break;
    case MSG_COMMAND: on_command(m.param); break;
    case MSG_MOUSE_UP:
        // The soft-key bar along the bottom: left half "Run", right half "Menu".
        if (m.y >= surface_.height() - SOFT_KEY_BAR)
            on_command(m.x < surface_.width() / 2 ? CMD_RUN : CMD_MENU);
        break;
    case MSG_ACTIVATE: on_paint(); break;
    default: break;
    }
}

int InfoWindow::on_command(int command) {
    switch (command) {
    case CMD_RUN: app_.set_paused(false); break;
    case CMD_RESET:
        app_.reset_machine();
        app_.set_paused(false);
        break;
    case CMD_EXIT: app_.quit_requested = true; break;
    default: break;
    }
    return 0;
}

void InfoWindow::on_paint() {
    TextPainter paint(surface_);
    paint.fill(0, 0, surface_.width(), surface_.height(), 0x0000);
    const int w = surface_.width(), h = surface_.height();
    // Four diagonal stripes across the bottom-right corner, red outermost, blue innermost.
    const struct {
        int reach;
        uint16_t colour;
    } stripes[] = {{50, 0x001F}, {60, 0x07E0}, {70, 0xFFE0}, {80, 0xF800}};
    const int bottom = h - SOFT_KEY_BAR;
    for (auto s : stripes)
        paint.thick_line(w + 5, bottom - s.reach, w - s.reach, bottom + 5, 6, s.colour, bottom);
    int top = 10;
    paint.text(5, top, PROGRAM_TITLE, 0xFFFF, 2);
    top += 3 * 16 / 2 + 10;
    paint.text(5, top, std::string(CORE_NAME) + " " + CORE_VERSION, 0xFFFF, 1);
    paint.text(5, top + 20, std::string(PROGRAM_TITLE) + " " + PROGRAM_VERSION, 0xFFFF, 1);
    paint.text(5, bottom - 3 * 10, status_line(), 0xFFFF, 1);
    paint.soft_keys("Run", "Menu");
    surface_.present();
}
