/*
 * Draws the trainers as an ImGui list and writes the chosen ones through ShellApp. Drawing only
 * records: a tick, a typed value or a press of Apply is stored in the object, and apply() does the
 * writing when it is called afterwards. Both start with follow_file(), since ticked and values are
 * indexed like app_.pokes.trainers and must have its length.
 */
#include "shell/pokes_window.h"

#include "core/pokes.h"
#include "shell/app.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A value typed for the pokes that ask for one: 0-255, or -1 when it is none.
int typed_value(const std::string &text) {
    // The length limit comes first, so atoi sees at most three digits and cannot overflow: "007"
    // gives 7, while "256" passes the digit test and is turned away by the last check.
    if (text.empty() || text.size() > 3) return -1;
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    const int v = std::atoi(text.c_str());
    return v <= 255 ? v : -1;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

PokesWindow::PokesWindow(ShellApp &app) : app_(app) {
    follow_file();
}

// The count in app_ tells one file from the next, so ticks and values last from frame to frame and
// are dropped when it changes, even if the new file has as many trainers.
void PokesWindow::follow_file() {
    if (generation_ == app_.pokes_generation) return;
    generation_ = app_.pokes_generation;
    ticked.assign(app_.pokes.trainers.size(), false);
    values.assign(app_.pokes.trainers.size(), "");
}

void PokesWindow::build_in_window() {
    follow_file();
    const std::vector<libzxf_trainer> &trainers = app_.pokes.trainers;
    if (trainers.empty()) {
        ImGui::TextWrapped("No POKE file is open. Open a .pok file (File > Open...), or open a "
                           "game with a .pok file of its name beside it.");
        return;
    }
    ImGui::TextUnformatted(base_name(app_.pokes_path).c_str());
    ImGui::Separator();
    for (size_t i = 0; i < trainers.size(); i++) {
        // The fields all carry the label "value"; the pushed index keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        // A vector<bool> has no bool to point at, so the checkbox works on a copy.
        bool on = ticked[i];
        if (ImGui::Checkbox(trainers[i].name.empty() ? "(no name)" : trainers[i].name.c_str(), &on))
            ticked[i] = on;
        if (libzxf_trainer_asks(trainers[i])) {
            ImGui::SameLine();
            ImGui::SetNextItemWidth(60);
            char text[8];
            std::snprintf(text, sizeof text, "%s", values[i].c_str());
            if (ImGui::InputText("value", text, sizeof text, ImGuiInputTextFlags_CharsDecimal))
                values[i] = text;
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    if (ImGui::Button("Apply")) apply_asked = true;
}

void PokesWindow::apply() {
    apply_asked = false;
    follow_file();
    const std::vector<libzxf_trainer> &trainers = app_.pokes.trainers;
    // Every ticked trainer's value first: nothing is written while one is missing.
    for (size_t i = 0; i < trainers.size(); i++) {
        if (ticked[i] && libzxf_trainer_asks(trainers[i]) && typed_value(values[i]) < 0) {
            app_.notice_later("\u201c" + trainers[i].name +
                              "\u201d asks for a value: type one from 0 to 255 beside it.");
            return;
        }
    }
    int applied = 0;
    for (size_t i = 0; i < trainers.size(); i++) {
        if (!ticked[i]) continue;
        const int asked =
            libzxf_trainer_asks(trainers[i]) ? typed_value(values[i]) : POKE_NO_ASKED_VALUE;
        std::string why;
        if (!app_.apply_trainer(i, asked, why)) {
            app_.notice_later("\u201c" + trainers[i].name + "\u201d was not applied: " + why + ".");
            continue;
        }
        applied++;
    }
    // Ticked trainers that failed have had their notices by now, so the hint is only for when no
    // box is ticked.
    if (applied == 0 && trainers.size() > 0) {
        bool any = false;
        for (bool t : ticked) any = any || t;
        if (!any) app_.show_status("Tick the trainers to apply first");
        return;
    }
    app_.show_status("POKEs applied: " + std::to_string(applied) +
                     (applied == 1 ? " trainer" : " trainers"));
}
