// The desktop backend: an SDL window showing the phone's display scaled by a whole zoom,
// SDL events as the shell's messages, SDL audio as the wave output.
//
// The picture reaches the window one of two ways. Where OpenGL runs on a graphics processor,
// SDL's accelerated renderer scales a texture of the display. Where OpenGL is itself drawn by
// the processor (Mesa's llvmpipe or softpipe: a desktop with no GPU driver, a virtual machine,
// Xvfb), a texture upload and a draw through it cost many times more than writing the window's
// pixels directly, so the changed rows are scaled into the window's own surface instead.
#pragma once

#include "platform/platform.h"
#include "platform/sdl/game_pads.h"
#include "platform/single_instance.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

// Where the display goes in a window: the largest rectangle of the display's own shape that
// fits, centred (black bars fill the rest), and the whole zoom the picture is drawn at before
// the renderer stretches it over the rest of the way smoothly, so that every pixel stays the
// same size. A window of an exact multiple of the display is plain integer scaling.
struct picture_fit {
    int x = 0, y = 0, w = 0, h = 0;
    int zoom = 1;
};
picture_fit fit_picture(int window_width, int window_height, int width, int height);

// True when an OpenGL renderer string names a rasteriser that runs on the processor.
bool software_opengl_renderer(const std::string &gl_renderer);

// How the window is drawn: CHOSEN picks the window surface when OpenGL is drawn by the
// processor (or SDL_RENDER_DRIVER names none), else the renderer.
enum class SdlPresenter { CHOSEN, RENDERER, WINDOW_SURFACE };

class SdlSurface : public Surface {
  public:
    SdlSurface(int width, int height, int zoom, SdlPresenter presenter = SdlPresenter::CHOSEN);
    ~SdlSurface() override;
    // Empty when the window could not be made, else the reason.
    const std::string &error() const { return error_; }
    // Shows the display when it changed since the last present, or the window did.
    void present() override;
    // Draws the window again whatever changed (it was uncovered or resized).
    void redraw();
    // Presents that drew the window (unchanged frames draw nothing).
    long presents() const { return presents_; }
    std::string renderer_name() const;
    void toggle_fullscreen();
    // The window sized `zoom` window pixels to a display pixel (out of full screen).
    void set_zoom(int zoom);
    void raise();
    void set_title(const std::string &title);
    // A point of the window (in its own coordinates) as a point of the display.
    void to_display(int window_x, int window_y, int &x, int &y) const;
    // Shows a line of status in the window's title for a while (the screenshot's name).
    void set_status(const std::string &text) override;

  private:
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr; // none: the window surface is drawn
    bool output_size(int &w, int &h) const;
    bool take_changed_rows(int &first, int &end);
    void upload_rows(int first, int end);
    bool make_zoomed(int zoom);
    void render();
    void draw_window_surface(int first, int end, bool whole);
    void map_colours(const SDL_Surface &out);
    void map_fit();
    template <typename Pixel>
    void scale_rows(SDL_Surface &out, int first, int end, int &top, int &bottom);
    SDL_Texture *frame_ = nullptr;  // the display at its own size
    SDL_Texture *zoomed_ = nullptr; // at a whole zoom, for a smooth stretch between zooms
    int zoomed_zoom_ = 0;
    bool can_target_ = false;
    bool window_changed_ = false;
    long presents_ = 0;
    std::vector<uint16_t> shown_; // the pixels the window shows
    std::string error_;
    bool fullscreen_ = false;
    picture_fit fit_;
    // The window surface's own pixel values of each RGB565 colour, for its format.
    std::vector<uint32_t> colour_of_;
    uint32_t colour_format_ = 0;
    // For each window column and row of the picture, the display's column and row it shows.
    std::vector<int> source_column_, source_row_;
    int mapped_w_ = 0, mapped_h_ = 0;
    std::vector<uint32_t> row_;            // one display row in the window's pixel values
    SDL_Surface *drawn_surface_ = nullptr; // the window surface last drawn on
};

class SdlQueue : public MessageQueue {
  public:
    SdlQueue(SdlSurface &surface, SingleInstance *instance)
        : surface_(surface), instance_(instance) {
        pads_.start(); // without game controller support the pads do nothing
    }
    bool get(Message &message) override;
    bool peek(Message &message) override;
    void post(const Message &message) override;
    void capture_mouse(bool on) override;

  private:
    bool translate(const void *event, Message &message);
    bool take_posted(Message &message);
    SdlSurface &surface_;
    SingleInstance *instance_;
    std::deque<Message> posted_;
    bool close_posted_ = false;
    int last_scan_ = 0; // the last key pressed, which typed the next text
    GamePads pads_;
    uint8_t pad_bits_ = 0; // as last posted
    uint32_t instance_checked_ms_ = 0;
    uint32_t pumped_ms_ = 0; // when the window system's events were last taken in
};

class SteadyClock : public Clock {
  public:
    uint32_t now_ms() override;
    void yield() override;
    // One sleep to the tick, not one a millisecond: a frame's wait wakes the process once.
    void sleep_until(uint32_t when) override;
};

class SdlWaveOut : public WaveOut {
  public:
    ~SdlWaveOut() override { close(); }
    int open(int rate) override { return open_channels(rate, 1); }
    int open_channels(int rate, int channels) override;
    void close() override;
    void write(int i) override;
    bool wait_signal() override;
    void stop_waiting() override;
    uint32_t volume() override { return volume_; }
    void set_volume(uint32_t volume) override { volume_ = volume; }
    long underruns() const { return underruns_; }

  private:
    static void callback(void *self, uint8_t *stream, int length);
    void fill(uint8_t *stream, int length);

    uint32_t device_ = 0;
    std::mutex mutex_;
    std::condition_variable signal_;
    std::deque<int> pending_;
    int position_ = 0; // bytes of the front buffer already played
    bool signalled_ = false;
    bool stopping_ = false;
    uint8_t last_ = 0x80;
    std::atomic<uint32_t> volume_{0xFFFFFFFF};
    std::atomic<long> underruns_{0};
};

// Starts SDL's video and audio; empty on success, else the reason.
std::string sdl_start();
void sdl_stop();
