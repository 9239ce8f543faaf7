/*
 * Paints the paused emulator's information screen and carries out the menu's commands. Key
 * releases, posted commands and soft-key clicks all end in on_command, which changes the state of
 * ShellApp or runs a dialog. A mouse event goes to the toolkit first and is followed by a repaint;
 * build notes the clicked soft key in clicked_, and on_paint acts on it once the frame is
 * finished. Commands can nest, as the menu's choice is passed back into on_command. After a dialog
 * has returned, app_.paused and app_.quit_requested tell whether this window is still the one to
 * paint.
 */
#include "shell/info_window.h"

#include "core/machine.h"
#include "platform/ui.h"
#include "shell/app.h"
#include "shell/desktop_keyboard.h"
#include "shell/dialogs.h"
#include "shell/file_chooser.h"
#include "shell/tape_browser.h"

#include <imgui.h>

namespace {

// The program's icon: a black tile crossed by the four colour stripes.
void draw_icon(ImDrawList *draw, ImVec2 at) {
    draw->AddRectFilled(at, ImVec2(at.x + 32, at.y + 32), IM_COL32(20, 20, 20, 255), 4);
    const ImU32 colours[4] = {IM_COL32(255, 0, 0, 255), IM_COL32(255, 255, 0, 255),
                              IM_COL32(0, 255, 0, 255), IM_COL32(0, 128, 255, 255)};
    for (int i = 0; i < 4; i++) {
        // Offsets 12, 17, 22 and 27: each line runs from near the tile's bottom edge up to near
        // its right edge, so a larger offset makes it shorter and closer to the bottom-right
        // corner.
        const float o = 12.0f + 5.0f * i;
        draw->AddLine(ImVec2(at.x + o, at.y + 30), ImVec2(at.x + 30, at.y + o), colours[i], 3.0f);
    }
}

} // namespace

InfoWindow::InfoWindow(ShellApp &app, Surface &surface) : app_(app), surface_(surface) {}

std::string InfoWindow::status_line() const {
    return std::to_string(surface_.width()) + "x" + std::to_string(surface_.height()) +
           (surface_.raw() ? " raw" : " GAPI");
}

std::string InfoWindow::about_text() {
    return std::string(CORE_NAME) + " " + CORE_VERSION + "\r\n\r\n" + PROGRAM_TITLE + " " +
           PROGRAM_VERSION;
}

// Runs inside a toolkit frame, so it records a click instead of acting on it. The style colour,
// the window, the fonts and the wrap positions are each undone in reverse order before the end.
void InfoWindow::build() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 255));
    ImGui::Begin("info", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // The client area lies above the soft-key bar.
    const float left = 0, top = 0, right = size.x, bottom = size.y - SOFT_KEY_BAR;
    // Four stripes across the bottom-right corner: blue innermost, then green, yellow, red.
    const struct {
        float reach;
        ImU32 colour;
    } stripes[] = {{50, IM_COL32(0, 0, 255, 255)},
                   {60, IM_COL32(0, 255, 0, 255)},
                   {70, IM_COL32(255, 255, 0, 255)},
                   {80, IM_COL32(255, 0, 0, 255)}};
    draw->PushClipRect(ImVec2(left, top), ImVec2(right, bottom));
    // Both ends lie 5 pixels beyond the client area and the clip rectangle cuts them, so the
    // stripes end flush with the edges. With reach 50 the line starts 50 above the bottom, just
    // past the right edge, and ends 50 left of the corner, just below the bottom.
    for (auto s : stripes)
        draw->AddLine(ImVec2(right + 5, bottom - s.reach), ImVec2(right - s.reach, bottom + 5),
                      s.colour, 6.0f);
    draw->PopClipRect();
    const float inner_left = left + 5, inner_right = right - 5;
    float y = top + 5;
    draw_icon(draw, ImVec2(inner_right - 32, y));
    y += 5;
    ImGui::PushFont(app_.ui->title_font());
    ImGui::SetCursorPos(ImVec2(inner_left, y));
    // 36 pixels are kept free at the right: the 32 of the icon and a gap of 4.
    ImGui::PushTextWrapPos(inner_right - 36);
    ImGui::TextUnformatted(PROGRAM_TITLE);
    ImGui::PopTextWrapPos();
    // Measured before PopFont, as the line height is that of the current font.
    const float title_height = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    y += (3 * title_height) / 2 + 10;
    ImGui::SetCursorPos(ImVec2(inner_left, y));
    ImGui::PushTextWrapPos(inner_right);
    std::string about = about_text();
    // The text ends its lines with CR LF; the toolkit breaks at LF alone, so the CRs are taken
    // out.
    for (size_t at; (at = about.find('\r')) != std::string::npos;) about.erase(at, 1);
    ImGui::TextUnformatted(about.c_str());
    const float text_height = ImGui::GetTextLineHeight();
    // The model a file chose, and why, above the display's line.
    if (app_.last_choice_shown) {
        ImGui::SetCursorPos(ImVec2(inner_left, bottom - 6 * text_height));
        ImGui::TextUnformatted(app_.model_shown().c_str());
    }
    ImGui::SetCursorPos(ImVec2(inner_left, bottom - 3 * text_height));
    ImGui::TextUnformatted(status_line().c_str());
    ImGui::PopTextWrapPos();
    switch (soft_key_bar("Run", "Menu")) {
    case 1: clicked_ = CMD_RUN; break;
    case 2: clicked_ = CMD_MENU; break;
    default: break;
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

void InfoWindow::on_paint() {
    if (app_.ui && app_.ui->ok()) app_.ui->draw([this] { build(); });
    if (int command = clicked_) {
        // Cleared before the command runs, because CMD_MENU and others paint again through this
        // method and would otherwise carry out the same click twice.
        clicked_ = 0;
        on_command(command);
    }
}

void InfoWindow::on_message(const Message &m) {
    switch (m.type) {
    case MSG_KEY_UP:
        // 112 and 113 are F1 and F2, the soft keys. Commands start on release, not on press.
        if (m.param == 112 || m.param == DESKTOP_PAUSE) on_command(CMD_RUN);
        if (m.param == 113) on_command(CMD_MENU);
        if (m.param == DESKTOP_F5) on_command(CMD_OPEN);
        if (m.param == 121) on_command(CMD_TAPE_BROWSER); // F10
        if (m.param == DESKTOP_PRINT_SCREEN) on_command(CMD_SCREENSHOT);
        break;
    case MSG_COMMAND:
        on_command(m.param);
        // A command the running screen asked for (F10) returns to the running Spectrum.
        if (m.x == 1 && app_.paused && !app_.quit_requested) on_command(CMD_RUN);
        break;
    case MSG_MOUSE_MOVE:
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
        if (app_.ui) app_.ui->feed(m);
        on_paint();
        break;
    case MSG_ACTIVATE: on_paint(); break;
    default: break;
    }
}

int InfoWindow::on_command(int command) {
    // Both sides are cut to 16 bits, so an id that arrives sign-extended still matches: 40001 and
    // -25535 both become -25535 and reach CMD_RUN.
    switch (static_cast<int16_t>(command)) {
    case static_cast<int16_t>(CMD_RUN): app_.set_paused(false); break;
    case static_cast<int16_t>(CMD_MENU):
        // A result of 0 means no command. A chosen one is carried out here by a nested call, and
        // the repaint follows if it neither resumed the Spectrum nor asked to quit.
        if (int chosen = run_menu(app_)) on_command(chosen);
        if (app_.paused && !app_.quit_requested) on_paint();
        break;
    case static_cast<int16_t>(CMD_RESET):
        app_.reset_machine();
        app_.set_paused(false);
        break;
    case static_cast<int16_t>(CMD_EXIT): app_.quit_requested = true; break;
    case static_cast<int16_t>(CMD_SCREENSHOT): {
        // The Spectrum's last frame, not this window; Print Screen does the same (many
        // window managers keep that key for themselves).
        const std::string path = app_.save_screenshot();
        message_box(app_, path.empty() ? "The screenshot could not be saved."
                                       : "Screenshot saved as " + path);
        if (app_.paused && !app_.quit_requested) on_paint();
        break;
    }
    case static_cast<int16_t>(CMD_LOAD_SNAPSHOT): {
        LoadSnapshotDialog dialog(app_);
        // The Spectrum resumes here just when a snapshot was chosen and loaded; a cancel or a
        // failed load does not unpause it.
        if (dialog.run() == DIALOG_DONE && !dialog.chosen.empty() &&
            app_.load_snapshot(dialog.chosen))
            app_.set_paused(false);
        app_.pump_messages();
        break;
    }
    case static_cast<int16_t>(CMD_OPEN): {
        FileChooser chooser(app_);
        const std::string path = chooser.run();
        if (!path.empty()) app_.open_file(path);
        app_.pump_messages();
        // Cancelled, or the file refused: this window is in front again.
        if (app_.paused && !app_.quit_requested && app_.info_shown) on_paint();
        break;
    }
    case static_cast<int16_t>(CMD_LOAD_TAPE): {
        LoadTapeDialog dialog(app_);
        if (dialog.run() == DIALOG_DONE && !dialog.chosen.empty())
            app_.load_tape(dialog.chosen, dialog.autoload);
        app_.pump_messages();
        break;
    }
    case static_cast<int16_t>(CMD_TAPE_BROWSER): {
        TapeBrowser browser(app_);
        browser.run();
        if (app_.paused && !app_.quit_requested) on_paint();
        break;
    }
    case static_cast<int16_t>(CMD_OPTIONS): {
        OptionsDialog dialog(app_);
        if (dialog.run() == DIALOG_DONE) apply_options_from(app_, dialog);
        break;
    }
    case static_cast<int16_t>(CMD_DEFINE_KEYS): {
        DefineKeysDialog dialog(app_);
        if (dialog.run() == DIALOG_DONE) {
            app_.save_key_profile(app_.current_name);
            if (app_.current_name == "AUTOSAVE.Z80")
                message_box(
                    app_,
                    "Keys have been redefined for AUTOSAVE.Z80. If you wish to keep your new key "
                    "definitions, you must save a new snapshot.");
        }
        break;
    }
    case static_cast<int16_t>(CMD_SAVE_SNAPSHOT): {
        SaveSnapshotDialog dialog(app_);
        if (dialog.run() == DIALOG_DONE) app_.save_snapshot_as(dialog.chosen);
        break;
    }
    default: break;
    }
    // The result is 0 for known and unknown commands alike.
    return 0;
}
