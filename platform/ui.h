// The phone's user interface toolkit: Dear ImGui drawn by SDL's software renderer straight into
// the display's RGB565 surface, so a window and the headless backend show the same pixels.
#pragma once

#include "platform/platform.h"

#include <functional>
#include <string>
#include <vector>

struct ImFont;
struct ImGuiContext;
struct SDL_Renderer;
struct SDL_Surface;

class Ui {
  public:
    explicit Ui(Surface &surface);
    ~Ui();
    Ui(const Ui &) = delete;
    Ui &operator=(const Ui &) = delete;

    bool ok() const { return renderer_ != nullptr; }
    // Hands a message to the toolkit (keys, typed text, the mouse); true when it was one.
    bool feed(const Message &message);
    // Builds and draws one frame into the surface, then shows it. With `over_surface` the
    // surface's pixels stay underneath (a picture the toolkit's windows are drawn over);
    // otherwise the frame starts from black.
    void draw(const std::function<void()> &build, bool over_surface = false);

    ImFont *text_font() const { return text_font_; }
    ImFont *title_font() const { return title_font_; }
    Surface &surface() { return surface_; }

    // Ends any text editing, so that the next frame starts without an active widget.
    void clear_active();

  private:
    Surface &surface_;
    ImGuiContext *context_ = nullptr; // each Ui its own, made current in every call
    // A button pressed and let go before a frame has seen it pressed (a quick click, or two
    // events in one frame): the release waits for the frame after the one that sees the press.
    bool press_unseen_[3] = {};
    bool release_waiting_[3] = {};
    // The last frame drawn: its draw lists, and the rows of the surface they drew on as they
    // were before and after, so that the same frame over the same pixels is copied, not drawn
    // again (the menu bar and the status line, over a picture that changes every frame).
    struct row_band {
        int first, end;
    };
    std::vector<char> drawn_lists_, lists_;
    std::vector<row_band> bands_;
    std::vector<uint16_t> drawn_under_, drawn_over_, under_;
    void footprint(bool over_surface);
    void copy_rows(std::vector<uint16_t> &to) const;
    SDL_Surface *target_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    ImFont *text_font_ = nullptr;
    ImFont *title_font_ = nullptr;
};
