#include "platform/ui.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char *TEXT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char *TITLE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Phone keys as the toolkit's key indices (it keeps its own table of 512).
constexpr int KEY_BASE = 256;

template <typename T> void append(std::vector<char> &to, const T &value) {
    const char *bytes = reinterpret_cast<const char *>(&value);
    to.insert(to.end(), bytes, bytes + sizeof value);
}

// Everything the renderer draws from: each list's vertices, indices and commands.
void describe(const ImDrawData &data, bool over_surface, std::vector<char> &to) {
    to.clear();
    append(to, over_surface);
    append(to, data.DisplayPos);
    append(to, data.DisplaySize);
    for (int n = 0; n < data.CmdListsCount; n++) {
        const ImDrawList &list = *data.CmdLists[n];
        append(to, list.VtxBuffer.Size);
        append(to, list.IdxBuffer.Size);
        append(to, list.CmdBuffer.Size);
        const char *vertices = reinterpret_cast<const char *>(list.VtxBuffer.Data);
        to.insert(to.end(), vertices, vertices + list.VtxBuffer.size_in_bytes());
        const char *indices = reinterpret_cast<const char *>(list.IdxBuffer.Data);
        to.insert(to.end(), indices, indices + list.IdxBuffer.size_in_bytes());
        for (const ImDrawCmd &cmd : list.CmdBuffer) {
            append(to, cmd.ClipRect);
            append(to, cmd.TextureId);
            append(to, cmd.VtxOffset);
            append(to, cmd.IdxOffset);
            append(to, cmd.ElemCount);
            append(to, cmd.UserCallback);
        }
    }
}

} // namespace

Ui::Ui(Surface &surface) : surface_(surface) {
    target_ =
        SDL_CreateRGBSurfaceWithFormatFrom(surface.pixels(), surface.width(), surface.height(), 16,
                                           surface.width() * 2, SDL_PIXELFORMAT_RGB565);
    if (!target_) return;
    renderer_ = SDL_CreateSoftwareRenderer(target_);
    if (!renderer_) return;
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize =
        ImVec2(static_cast<float>(surface.width()), static_cast<float>(surface.height()));
    // Text editing keys; everything else the shell handles itself.
    io.KeyMap[ImGuiKey_Backspace] = KEY_BASE + 8;
    io.KeyMap[ImGuiKey_LeftArrow] = KEY_BASE + 37;
    io.KeyMap[ImGuiKey_RightArrow] = KEY_BASE + 39;
    io.KeyMap[ImGuiKey_Enter] = KEY_BASE + 13;
    io.KeyMap[ImGuiKey_Space] = KEY_BASE + 32;
    io.KeyMap[ImGuiKey_Home] = KEY_BASE + 91;
    ImFontConfig config;
    config.OversampleH = config.OversampleV = 1;
    text_font_ = io.Fonts->AddFontFromFileTTF(TEXT_FONT, 15.0f, &config);
    title_font_ = io.Fonts->AddFontFromFileTTF(TITLE_FONT, 23.0f, &config);
    if (!text_font_) text_font_ = io.Fonts->AddFontDefault();
    if (!title_font_) title_font_ = text_font_;
    ImGuiStyle &style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    style.AntiAliasedLinesUseTex = false; // the software renderer does not filter textures
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ScrollbarSize = 10;
    ImGui_ImplSDLRenderer_Init(renderer_);
}

Ui::~Ui() {
    if (context_) {
        ImGuiContext *previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context_);
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
    }
    if (renderer_) {
        SDL_DestroyRenderer(renderer_);
    }
    if (target_) SDL_FreeSurface(target_);
}

void Ui::clear_active() {
    if (!context_) return;
    ImGui::SetCurrentContext(context_);
    ImGui::ClearActiveID();
}

bool Ui::feed(const Message &m) {
    if (!renderer_ || !context_) return false;
    ImGui::SetCurrentContext(context_);
    ImGuiIO &io = ImGui::GetIO();
    switch (m.type) {
    case MSG_KEY_DOWN:
        if (m.param >= 0 && m.param < 256) {
            io.KeysDown[KEY_BASE + m.param] = true;
        }
        return true;
    case MSG_KEY_UP:
        if (m.param >= 0 && m.param < 256) io.KeysDown[KEY_BASE + m.param] = false;
        return true;
    case MSG_CHAR: io.AddInputCharactersUTF8(m.text.c_str()); return true;
    case MSG_MOUSE_MOVE:
        io.MousePos = ImVec2(static_cast<float>(m.x), static_cast<float>(m.y));
        return true;
    case MSG_MOUSE_DOWN:
    case MSG_MOUSE_UP:
        io.MousePos = ImVec2(static_cast<float>(m.x), static_cast<float>(m.y));
        if (m.param >= 1 && m.param <= 3) {
            const int b = m.param - 1;
            if (m.type == MSG_MOUSE_DOWN) {
                io.MouseDown[b] = true;
                press_unseen_[b] = true;
                release_waiting_[b] = false;
            } else if (press_unseen_[b]) {
                release_waiting_[b] = true; // let go after the next frame has seen the press
            } else {
                io.MouseDown[b] = false;
            }
        }
        return true;
    case MSG_MOUSE_WHEEL: io.MouseWheel += static_cast<float>(m.param); return true;
    default: return false;
    }
}

void Ui::draw(const std::function<void()> &build, bool over_surface) {
    if (!renderer_ || !context_) return;
    ImGui::SetCurrentContext(context_);
    ImGuiIO &io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 50.0f;
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui::NewFrame();
    ImGui::PushFont(text_font_);
    build();
    ImGui::PopFont();
    ImGui::Render();
    for (int b = 0; b < 3; b++) { // this frame saw each press
        press_unseen_[b] = false;
        if (release_waiting_[b]) io.MouseDown[b] = false;
        release_waiting_[b] = false;
    }
    describe(*ImGui::GetDrawData(), over_surface, lists_);
    footprint(over_surface);
    // Starting from black, nothing underneath counts.
    under_.clear();
    if (over_surface) copy_rows(under_);
    if (lists_ == drawn_lists_ && under_ == drawn_under_) {
        // What this frame would draw is what the last one drew, over the same pixels.
        size_t at = 0;
        for (const row_band &band : bands_) {
            const size_t count = static_cast<size_t>(band.end - band.first) * surface_.width();
            std::memcpy(surface_.pixels() + static_cast<size_t>(band.first) * surface_.width(),
                        drawn_over_.data() + at, count * sizeof(uint16_t));
            at += count;
        }
    } else {
        if (!over_surface) {
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
        }
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        SDL_RenderPresent(renderer_);
        drawn_lists_.swap(lists_);
        drawn_under_.swap(under_);
        drawn_over_.clear();
        copy_rows(drawn_over_);
    }
    surface_.present();
}

// The rows the frame's commands may draw on (each command stays inside its clip rectangle), as
// bands in order; the whole surface when it starts from black.
void Ui::footprint(bool over_surface) {
    bands_.clear();
    const int height = surface_.height();
    if (!over_surface) {
        bands_.push_back({0, height});
        return;
    }
    std::vector<row_band> rows;
    const ImDrawData &data = *ImGui::GetDrawData();
    for (int n = 0; n < data.CmdListsCount; n++) {
        const ImDrawList &list = *data.CmdLists[n];
        for (const ImDrawCmd &cmd : list.CmdBuffer) {
            // The rows of its triangles, inside its clip rectangle.
            float top = cmd.ClipRect.w, bottom = cmd.ClipRect.y;
            for (unsigned i = 0; i < cmd.ElemCount; i++) {
                const float y =
                    list
                        .VtxBuffer[static_cast<int>(
                            cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])]
                        .pos.y;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            top = std::max(top, cmd.ClipRect.y);
            bottom = std::min(bottom, cmd.ClipRect.w);
            const int first = std::clamp(static_cast<int>(std::floor(top)), 0, height);
            const int end = std::clamp(static_cast<int>(std::ceil(bottom)) + 1, 0, height);
            if (first < end) rows.push_back({first, end});
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const row_band &a, const row_band &b) { return a.first < b.first; });
    for (const row_band &band : rows) {
        if (!bands_.empty() && band.first <= bands_.back().end)
            bands_.back().end = std::max(bands_.back().end, band.end);
        else
            bands_.push_back(band);
    }
}

// The surface's rows of the frame's bands, one after another.
void Ui::copy_rows(std::vector<uint16_t> &to) const {
    const size_t width = static_cast<size_t>(surface_.width());
    for (const row_band &band : bands_) {
        const uint16_t *from = surface_.pixels() + static_cast<size_t>(band.first) * width;
        to.insert(to.end(), from, from + static_cast<size_t>(band.end - band.first) * width);
    }
}
