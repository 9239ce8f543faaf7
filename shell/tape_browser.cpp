#include "shell/tape_browser.h"

#include "core/machine.h"
#include "core/tape.h"
#include "libzxf/csw.h"
#include "libzxf/tape_edges.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "shell/app.h"
#include "shell/dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace {

// A ROM header: flag 0, then the file type, a ten-character name, lengths and parameters.
constexpr uint32_t HEADER_LENGTH = 19;
constexpr const char *HEADER_TYPES[4] = {"Program", "Number array", "Character array", "Bytes"};

std::string header_or_size(const uint8_t *data, uint32_t length) {
    if (!data || length == 0) return "no data";
    if (length == HEADER_LENGTH && data[0] == 0x00 && data[1] < 4) {
        std::string name;
        for (int i = 2; i < 12; i++) {
            const uint8_t c = data[i];
            name += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return std::string(HEADER_TYPES[data[1]]) + ": " + name;
    }
    return std::to_string(length) + " bytes";
}

// A recording's length as minutes and seconds: "recorded, 2:05".
std::string recording_length(const libzxf_tape_block *b) {
    if (b->sample_rate == 0) return "recorded";
    const uint64_t seconds =
        (csw_count_samples(b->rle, b->rle_length) + b->sample_rate / 2) / b->sample_rate;
    char text[48];
    std::snprintf(text, sizeof text, "recorded, %llu:%02u",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
    return text;
}

} // namespace

// The blocks are shared with any copy of the machine; a deck that used them last holds the
// place, so ours is put back first (any call of the deck that reads the tape does that).
const libzxf_tape &deck_tape(machine &zx) {
    if (zx.deck.held->placed_by != &zx.deck) tape_current_index(zx);
    return zx.deck.held->tape;
}

std::string tape_block_line(const libzxf_tape_block *b) {
    char kind[64];
    if (libzxf_tape_block_description(b, kind, sizeof kind) != 0)
        std::snprintf(kind, sizeof kind, "Block 0x%02X", b->type);
    std::string detail;
    switch (b->type) {
    case BLOCK_ROM:
    case BLOCK_TURBO:
    case BLOCK_PURE_DATA: detail = header_or_size(b->data, b->length); break;
    case BLOCK_PAUSE:
        detail = b->length ? std::to_string(b->length) + " ms" : "stop the tape";
        break;
    case BLOCK_CSW: detail = recording_length(b); break;
    case BLOCK_GROUP_START:
        if (b->name) detail = b->name;
        break;
    case BLOCK_COMMENT:
    case BLOCK_MESSAGE:
        if (b->text) detail = b->text;
        break;
    default: break;
    }
    for (char &c : detail)
        if (c == '\n' || c == '\r') c = ' ';
    // What the block carries says more than its kind, and a narrow display cuts the line.
    return detail.empty() ? kind : detail + " - " + kind;
}

TapeBrowser::TapeBrowser(ShellApp &app) : app_(app), zx(app.zx) {
    index_blocks();
    cursor = std::max(current_index(), 0);
}

void TapeBrowser::index_blocks() {
    blocks_.clear();
    for (list_node *n = deck_tape(zx).blocks; n; n = n->next) blocks_.push_back(n);
    indexed_head_ = deck_tape(zx).blocks;
    current_ = -1;
    cursor = std::min(cursor, std::max(block_count() - 1, 0));
}

int TapeBrowser::current_index() {
    if (deck_tape(zx).blocks != indexed_head_) index_blocks();
    const list_node *current = deck_tape(zx).current;
    // The deck stays where it was, or has moved on by a block, far more often than it jumps.
    for (int at : {current_, current_ + 1}) {
        if (at >= 0 && at < block_count() && blocks_[static_cast<size_t>(at)] == current)
            return current_ = at;
    }
    const auto found = std::find(blocks_.begin(), blocks_.end(), current);
    current_ = found == blocks_.end() ? -1 : static_cast<int>(found - blocks_.begin());
    return current_;
}

std::vector<std::string> TapeBrowser::lines() const {
    std::vector<std::string> out;
    for (list_node *n = deck_tape(zx).blocks; n; n = n->next)
        out.push_back(tape_block_line(tape_block_of(n)));
    return out;
}

void TapeBrowser::play_or_stop() {
    if (zx.deck.running)
        tape_halt(zx);
    else
        tape_start(zx);
}

void TapeBrowser::rewind() {
    tape_halt(zx);
    if (tape_to_first_block(zx) == 0) libzxf_tape_init_block(tape_block_of(deck_tape(zx).current));
    cursor = 0;
    follow_ = true;
}

void TapeBrowser::start_from(int index) {
    tape_halt(zx);
    if (tape_to_block(zx, index) != 0) return;
    cursor = index;
    tape_start(zx);
}

void TapeBrowser::handle(const Message &m) {
    if (deck_tape(zx).blocks != indexed_head_) index_blocks();
    const int n = block_count();
    switch (m.type) {
    case MSG_CLOSE:
        app_.quit_requested = true;
        closed = true;
        return;
    case MSG_KEY_DOWN:
        switch (m.param) {
        case 38: // Up
        case 40: // Down
            if (n) cursor = (cursor + (m.param == 38 ? n - 1 : 1)) % n;
            follow_ = true;
            return;
        case 13: start_from(cursor); return;
        case 8: rewind(); return; // Backspace
        case 27: closed = true; return;
        default: return;
        }
    case MSG_KEY_UP:
        if (m.param == 112) play_or_stop(); // the soft keys act when released
        if (m.param == 113 || m.param == 121) closed = true;
        app_.ui->feed(m);
        return;
    case MSG_MOUSE_MOVE:
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
    case MSG_MOUSE_WHEEL: app_.ui->feed(m); return;
    default: return;
    }
}

void TapeBrowser::draw() {
    app_.ui->draw([this] {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("tape", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("Tape");
        ImGui::SameLine();
        build_controls();
        const float top = ImGui::GetCursorPosY();
        build_blocks(ImVec2(size.x, size.y - SOFT_KEY_BAR - top - 2));
        if (int key = soft_key_bar(zx.deck.running ? "Stop" : "Play", "Close")) {
            if (key == 1) play_or_stop();
            if (key == 2) closed = true;
        }
        ImGui::End();
    });
}

void TapeBrowser::build_in_window() {
    build_controls();
    build_blocks(ImGui::GetContentRegionAvail());
}

void TapeBrowser::build_controls() {
    current_index(); // brings the index up to date too
    const int n = block_count();
    if (!deck_tape(zx).blocks)
        ImGui::TextDisabled("- no tape in the deck");
    else
        ImGui::TextDisabled("- %d blocks, %s", n, zx.deck.running ? "playing" : "stopped");
    if (ImGui::Button(zx.deck.running ? "Stop" : "Play")) play_or_stop();
    ImGui::SameLine();
    if (ImGui::Button("Rewind")) rewind();
    ImGui::SameLine();
    if (ImGui::Button("Start here")) start_from(cursor);
    ImGui::Separator();
}

void TapeBrowser::build_blocks(const ImVec2 &size) {
    const int current = current_index();
    const int n = block_count();
    ImGui::BeginChild("blocks", size, false, ImGuiWindowFlags_HorizontalScrollbar);
    // Only the rows in view are made: a tape may hold hundreds of thousands of blocks.
    ImGuiListClipper clipper;
    clipper.Begin(n);
    if (follow_ && cursor < n) clipper.ForceDisplayRangeByIndices(cursor, cursor + 1);
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) draw_row(i, current);
    ImGui::EndChild();
}

void TapeBrowser::draw_row(int i, int current) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%3d  ", i == current ? "> " : "  ", i + 1);
    const std::string label =
        number + tape_block_line(tape_block_of(blocks_[static_cast<size_t>(i)]));
    ImGui::PushID(i);
    if (i == current) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 220, 0, 255));
    if (text_selectable(label, i == cursor, ImGuiSelectableFlags_AllowDoubleClick)) {
        cursor = i;
        if (ImGui::IsMouseDoubleClicked(0)) start_from(i);
    }
    if (i == current) ImGui::PopStyleColor();
    if (i == cursor && follow_) {
        ImGui::SetScrollHereY(0.5f);
        follow_ = false;
    }
    ImGui::PopID();
}

void TapeBrowser::run() {
    Ui *ui = app_.ui.get();
    if (!ui || !ui->ok()) return;
    closed = false;
    while (!closed) {
        draw();
        Message m;
        if (!app_.platform.messages.get(m)) break;
        handle(m);
    }
    ui->clear_active();
}
