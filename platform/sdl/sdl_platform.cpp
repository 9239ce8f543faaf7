#include "platform/sdl/sdl_platform.h"

#include "platform/signals.h"

#include <SDL.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void ignore_alsa_message(const char *, int, const char *, int, const char *, ...) {}

// With no sound card (a server, Xvfb in CI) ALSA prints its own lines on standard error while
// SDL looks for a device; the program then runs silent, which needs no telling. ALSA's message
// printer is replaced in the library SDL loads, kept loaded so that the choice stays.
void quiet_alsa() {
#ifdef __EMSCRIPTEN__
    return; // a page's sound is WebAudio's
#endif
    using message_handler = void (*)(const char *, int, const char *, int, const char *, ...);
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;
    auto set_handler =
        reinterpret_cast<int (*)(message_handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler) set_handler(ignore_alsa_message);
}

} // namespace

std::string sdl_start() {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return SDL_GetError();
    // Without a display SDL falls back to drivers that show nothing; that is no window for a
    // person unless they asked for it by name.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
        SDL_Quit();
        return "no display found";
    }
    quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        // No sound device is no reason not to run; the wave output then fails to open.
    }
    return "";
}

void sdl_stop() {
    SDL_Quit();
}

picture_fit fit_picture(int window_width, int window_height, int width, int height) {
    picture_fit f;
    if (width <= 0 || height <= 0 || window_width <= 0 || window_height <= 0) return f;
    // The shape is kept: the window's narrower side decides.
    if (static_cast<long>(window_width) * height <= static_cast<long>(window_height) * width) {
        f.w = window_width;
        f.h = static_cast<int>(static_cast<long>(window_width) * height / width);
    } else {
        f.h = window_height;
        f.w = static_cast<int>(static_cast<long>(window_height) * width / height);
    }
    f.x = (window_width - f.w) / 2;
    f.y = (window_height - f.h) / 2;
    f.zoom = std::max(1, std::min(f.w / width, f.h / height));
    return f;
}

namespace {

constexpr unsigned GL_RENDERER_NAME = 0x1F01; // glGetString's GL_RENDERER

// The renderer string of the OpenGL a window would get, empty when there is none: a hidden
// window of its own is made for the question, so the picture's window keeps its settings.
std::string opengl_renderer() {
    SDL_Window *probe = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16,
                                         16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!probe) return "";
    std::string name;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
        using get_string = const unsigned char *(*)(unsigned);
        auto gl_get_string = reinterpret_cast<get_string>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char *text = gl_get_string ? gl_get_string(GL_RENDERER_NAME) : nullptr;
        if (text) name = reinterpret_cast<const char *>(text);
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return name;
}

bool use_window_surface(SdlPresenter presenter) {
    if (presenter != SdlPresenter::CHOSEN) return presenter == SdlPresenter::WINDOW_SURFACE;
    // A renderer named by the person running the program is theirs to choose.
    if (const char *asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER); asked && *asked) return false;
    return software_opengl_renderer(opengl_renderer());
}

} // namespace

bool software_opengl_renderer(const std::string &gl_renderer) {
    // Mesa names its processor rasterisers llvmpipe, softpipe and (older) "Software Rasterizer";
    // other systems' say "software" too.
    std::string name = gl_renderer;
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *word : {"llvmpipe", "softpipe", "software", "swrast"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

SdlSurface::SdlSurface(int width, int height, int zoom, SdlPresenter presenter)
    : Surface(width, height, true), shown_(static_cast<size_t>(width) * height, 0) {
    const bool window_surface = use_window_surface(presenter);
    window_ =
        SDL_CreateWindow("Vexilmo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * zoom,
                         height * zoom, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        error_ = SDL_GetError();
        return;
    }
    if (!window_surface) {
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_) {
        SDL_RendererInfo info{};
        can_target_ = SDL_GetRendererInfo(renderer_, &info) == 0 &&
                      (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
        // The display at its own size; the renderer does every bit of the scaling.
        frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                   width, height);
        if (!frame_) {
            error_ = SDL_GetError();
            return;
        }
        SDL_SetTextureScaleMode(frame_, SDL_ScaleModeNearest);
        upload_rows(0, height);
    } else {
        // The window's pixels in the client's memory, shown by the window system (X11's shared
        // memory images), not through an OpenGL texture of SDL's own making.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!SDL_GetWindowSurface(window_)) {
            error_ = SDL_GetError();
            return;
        }
    }
    window_changed_ = true;
    present();
}

SdlSurface::~SdlSurface() {
    if (zoomed_) SDL_DestroyTexture(zoomed_);
    if (frame_) SDL_DestroyTexture(frame_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
}

bool SdlSurface::output_size(int &w, int &h) const {
    if (renderer_) return SDL_GetRendererOutputSize(renderer_, &w, &h) == 0;
    // The surface's own size: on some systems a window's points are not its pixels.
    const SDL_Surface *out = SDL_GetWindowSurface(window_);
    if (!out) return false;
    w = out->w;
    h = out->h;
    return w > 0 && h > 0;
}

bool SdlSurface::take_changed_rows(int &first, int &end) {
    // The rows that differ from what the window shows, taken as one band.
    const size_t row = static_cast<size_t>(width());
    const uint16_t *now = pixels();
    int last = -1;
    first = -1;
    for (int y = 0; y < height(); y++) {
        const size_t at = static_cast<size_t>(y) * row;
        if (std::memcmp(now + at, shown_.data() + at, row * 2) == 0) continue;
        if (first < 0) first = y;
        last = y;
    }
    if (first < 0) return false;
    end = last + 1;
    const size_t from = static_cast<size_t>(first) * row;
    const size_t count = static_cast<size_t>(end - first) * row;
    std::memcpy(shown_.data() + from, now + from, count * 2);
    return true;
}

void SdlSurface::upload_rows(int first, int end) {
    const SDL_Rect band{0, first, width(), end - first};
    SDL_UpdateTexture(frame_, &band, pixels() + static_cast<size_t>(first) * width(), width() * 2);
}

bool SdlSurface::make_zoomed(int zoom) {
    if (zoomed_ && zoom == zoomed_zoom_) return true;
    if (zoomed_) SDL_DestroyTexture(zoomed_);
    zoomed_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_TARGET,
                                width() * zoom, height() * zoom);
    zoomed_zoom_ = zoomed_ ? zoom : 0;
    if (!zoomed_) return false;
    SDL_SetTextureScaleMode(zoomed_, SDL_ScaleModeLinear);
    return true;
}

void SdlSurface::present() {
    if (!window_ || (renderer_ && !frame_)) return;
    int out_w = 0, out_h = 0;
    if (!output_size(out_w, out_h)) return;
    const picture_fit fit = fit_picture(out_w, out_h, width(), height());
    if (fit.x != fit_.x || fit.y != fit_.y || fit.w != fit_.w || fit.h != fit_.h)
        window_changed_ = true;
    fit_ = fit;
    int first = 0, end = 0;
    const bool changed = take_changed_rows(first, end);
    // Nothing new to show: the window keeps what it shows, and no time goes on drawing it.
    if (!changed && !window_changed_) return;
    const bool whole = window_changed_;
    window_changed_ = false;
    presents_++;
    if (renderer_) {
        if (changed) upload_rows(first, end);
        render();
    } else {
        draw_window_surface(whole ? 0 : first, whole ? height() : end, whole);
    }
}

void SdlSurface::render() {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    const bool whole_zoom = fit_.w == width() * fit_.zoom && fit_.h == height() * fit_.zoom;
    SDL_Texture *shown = frame_;
    // Between whole zooms: every pixel is first drawn the same size at the largest whole zoom
    // that fits, then that is stretched smoothly over the rest of the way.
    if (!whole_zoom && can_target_ && make_zoomed(fit_.zoom) &&
        SDL_SetRenderTarget(renderer_, zoomed_) == 0) {
        SDL_RenderCopy(renderer_, frame_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        shown = zoomed_;
    }
    // Black bars only where the picture leaves room for them.
    if (fit_.x > 0 || fit_.y > 0 || fit_.w < out_w || fit_.h < out_h) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
    }
    const SDL_Rect to{fit_.x, fit_.y, fit_.w, fit_.h};
    SDL_RenderCopy(renderer_, shown, nullptr, &to);
    SDL_RenderPresent(renderer_);
}

namespace {

void mapped_row(const uint16_t *__restrict from, int count, const uint32_t *__restrict colour_of,
                uint32_t *__restrict row) {
    for (int x = 0; x < count; x++) row[x] = colour_of[from[x]];
}

// One display row of `count` pixels over `w` window pixels: at a whole zoom each pixel `zoom`
// times, else each window column the display column `column` names.
template <typename Pixel>
void spread_row(const uint32_t *__restrict row, int count, int zoom, int w,
                const int *__restrict column, Pixel *__restrict to) {
    if (w == count && zoom == 1) {
        for (int x = 0; x < count; x++) to[x] = static_cast<Pixel>(row[x]);
    } else if (w == count * zoom) {
        for (int x = 0; x < count; x++)
            for (int k = 0; k < zoom; k++) to[x * zoom + k] = static_cast<Pixel>(row[x]);
    } else {
        for (int x = 0; x < w; x++) to[x] = static_cast<Pixel>(row[column[x]]);
    }
}

} // namespace

void SdlSurface::map_colours(const SDL_Surface &out) {
    if (colour_format_ == out.format->format) return;
    colour_format_ = out.format->format;
    colour_of_.resize(65536);
    for (uint32_t c = 0; c < 65536; c++) {
        // Each 5- or 6-bit level stretched over 8 bits.
        const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
        colour_of_[c] = SDL_MapRGB(out.format, static_cast<uint8_t>(r << 3 | r >> 2),
                                   static_cast<uint8_t>(g << 2 | g >> 4),
                                   static_cast<uint8_t>(b << 3 | b >> 2));
    }
}

void SdlSurface::map_fit() {
    if (mapped_w_ == fit_.w && mapped_h_ == fit_.h) return;
    mapped_w_ = fit_.w;
    mapped_h_ = fit_.h;
    // Each window pixel shows the display pixel under its centre.
    source_column_.resize(static_cast<size_t>(fit_.w));
    for (int x = 0; x < fit_.w; x++)
        source_column_[x] = static_cast<int>((2L * x + 1) * width() / (2L * fit_.w));
    source_row_.resize(static_cast<size_t>(fit_.h));
    for (int y = 0; y < fit_.h; y++)
        source_row_[y] = static_cast<int>((2L * y + 1) * height() / (2L * fit_.h));
    row_.assign(static_cast<size_t>(width()), 0);
}

template <typename Pixel>
void SdlSurface::scale_rows(SDL_Surface &out, int first, int end, int &top, int &bottom) {
    auto *base = static_cast<uint8_t *>(out.pixels);
    const Pixel *previous = nullptr;
    int previous_source = -1;
    top = -1;
    for (int y = 0; y < fit_.h; y++) {
        const int source = source_row_[y];
        if (source < first) continue;
        if (source >= end) break;
        if (top < 0) top = fit_.y + y;
        bottom = fit_.y + y + 1;
        Pixel *to =
            reinterpret_cast<Pixel *>(base + static_cast<size_t>(fit_.y + y) * out.pitch) + fit_.x;
        // A display row drawn over several window rows is scaled once and copied.
        if (source == previous_source) {
            std::memcpy(to, previous, static_cast<size_t>(fit_.w) * sizeof(Pixel));
            continue;
        }
        const uint16_t *from = pixels() + static_cast<size_t>(source) * width();
        mapped_row(from, width(), colour_of_.data(), row_.data());
        spread_row(row_.data(), width(), fit_.zoom, fit_.w, source_column_.data(), to);
        previous = to;
        previous_source = source;
    }
}

void SdlSurface::draw_window_surface(int first, int end, bool whole) {
    SDL_Surface *out = SDL_GetWindowSurface(window_);
    if (!out || fit_.w <= 0 || fit_.h <= 0 || fit_.x + fit_.w > out->w || fit_.y + fit_.h > out->h)
        return;
    // A new surface (the window was resized) starts with nothing of the picture on it.
    if (out != drawn_surface_) whole = true;
    drawn_surface_ = out;
    if (whole) SDL_FillRect(out, nullptr, SDL_MapRGB(out->format, 0, 0, 0));
    const int bytes = out->format->BytesPerPixel;
    int top = -1, bottom = -1;
    if (bytes == 4 || bytes == 2) {
        map_colours(*out);
        map_fit();
        if (SDL_MUSTLOCK(out) && SDL_LockSurface(out) != 0) return;
        if (bytes == 4)
            scale_rows<uint32_t>(*out, first, end, top, bottom);
        else
            scale_rows<uint16_t>(*out, first, end, top, bottom);
        if (SDL_MUSTLOCK(out)) SDL_UnlockSurface(out);
    } else {
        // A window of another depth: SDL converts and scales the whole picture.
        SDL_Surface *display = SDL_CreateRGBSurfaceWithFormatFrom(
            pixels(), width(), height(), 16, width() * 2, SDL_PIXELFORMAT_RGB565);
        if (!display) return;
        SDL_Rect to{fit_.x, fit_.y, fit_.w, fit_.h};
        SDL_BlitScaled(display, nullptr, out, &to);
        SDL_FreeSurface(display);
        whole = true;
    }
    if (whole) {
        SDL_UpdateWindowSurface(window_);
    } else if (top >= 0) {
        const SDL_Rect band{fit_.x, top, fit_.w, bottom - top};
        SDL_UpdateWindowSurfaceRects(window_, &band, 1);
    }
}

std::string SdlSurface::renderer_name() const {
    if (!renderer_) return window_ ? "window surface" : "no";
    SDL_RendererInfo info{};
    return SDL_GetRendererInfo(renderer_, &info) == 0 && info.name ? info.name : "no";
}

void SdlSurface::redraw() {
    window_changed_ = true;
    present();
}

void SdlSurface::to_display(int window_x, int window_y, int &x, int &y) const {
    int window_w = 1, window_h = 1, out_w = 1, out_h = 1;
    SDL_GetWindowSize(window_, &window_w, &window_h);
    output_size(out_w, out_h);
    // Window points are not pixels on a high-density screen.
    const long px = static_cast<long>(window_x) * out_w / std::max(1, window_w);
    const long py = static_cast<long>(window_y) * out_h / std::max(1, window_h);
    x = fit_.w > 0 ? static_cast<int>((px - fit_.x) * width() / fit_.w) : 0;
    y = fit_.h > 0 ? static_cast<int>((py - fit_.y) * height() / fit_.h) : 0;
}

void SdlSurface::set_status(const std::string &text) {
    SDL_SetWindowTitle(window_, text.empty() ? "Vexilmo" : ("Vexilmo - " + text).c_str());
}

void SdlSurface::toggle_fullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    redraw();
}

void SdlSurface::set_zoom(int zoom) {
    if (fullscreen_) toggle_fullscreen();
    SDL_SetWindowSize(window_, width() * zoom, height() * zoom);
    redraw();
}

void SdlSurface::raise() {
    SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
}

void SdlSurface::set_title(const std::string &title) {
    SDL_SetWindowTitle(window_, title.c_str());
}

namespace {

// Desktop keys as the phone's key codes.
int phone_key(SDL_Keycode key, SDL_Scancode scan) {
    switch (key) {
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_HOME: return 91;
    case SDLK_F1: return 112;
    case SDLK_F2: return 113;
    case SDLK_F3: return 114;
    case SDLK_F4: return 115;
    case SDLK_F5: return 116;
    case SDLK_F6: return 117;
    case SDLK_F7: return 118;
    case SDLK_F8: return 119;
    case SDLK_F9: return 120;
    case SDLK_F12: return 196;
    case SDLK_SPACE: return 32;
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return 16;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 17;
    case SDLK_RALT:
    case SDLK_MODE: return 18;  // Alt Gr
    case SDLK_LALT: return 164; // Left Alt (with a digit, CAPS SHIFT + the digit)
    case SDLK_PAUSE: return 19;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_PRINTSCREEN: return 44;
    case SDLK_F10: return 121;
    case SDLK_INSERT: return 45;
    default: break;
    }
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (scan >= SDL_SCANCODE_KP_1 && scan <= SDL_SCANCODE_KP_9)
        return '1' + (scan - SDL_SCANCODE_KP_1);
    if (scan == SDL_SCANCODE_KP_0) return '0';
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    return 0;
}

} // namespace

bool SdlQueue::translate(const void *raw, Message &m) {
    const SDL_Event &e = *static_cast<const SDL_Event *>(raw);
    m = Message{};
    switch (e.type) {
    case SDL_QUIT: m.type = MSG_CLOSE; return true;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            m.type = MSG_ACTIVATE;
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            m.type = MSG_DEACTIVATE;
        else if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            m.type = MSG_CLOSE;
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 e.window.event == SDL_WINDOWEVENT_RESIZED ||
                 e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            surface_.redraw();
            return false;
        } else
            return false;
        return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (e.key.keysym.sym == SDLK_F11) {
            if (e.type == SDL_KEYDOWN && !e.key.repeat) surface_.toggle_fullscreen();
            return false;
        }
        // A key with no code of its own (punctuation) still comes, with its scan code, so
        // that the character it types can be paired with its press and release.
        m.type = e.type == SDL_KEYDOWN ? MSG_KEY_DOWN : MSG_KEY_UP;
        m.param = phone_key(e.key.keysym.sym, e.key.keysym.scancode);
        m.scan = e.key.keysym.scancode;
        if (e.type == SDL_KEYDOWN) last_scan_ = m.scan;
        return true;
    }
    case SDL_TEXTINPUT:
        // SDL sends the text right after the key press that typed it.
        m.type = MSG_CHAR;
        m.text = e.text.text;
        m.scan = last_scan_;
        return true;
    case SDL_DROPFILE:
        m.type = MSG_DROP_FILE;
        m.text = e.drop.file;
        SDL_free(e.drop.file);
        return true;
    case SDL_MOUSEMOTION:
        if (mouse_captured_) {
            m.type = MSG_MOUSE_RELATIVE;
            m.x = e.motion.xrel;
            m.y = e.motion.yrel;
            return true;
        }
        m.type = MSG_MOUSE_MOVE;
        surface_.to_display(e.motion.x, e.motion.y, m.x, m.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        m.type = e.type == SDL_MOUSEBUTTONDOWN ? MSG_MOUSE_DOWN : MSG_MOUSE_UP;
        surface_.to_display(e.button.x, e.button.y, m.x, m.y);
        m.param = e.button.button;
        return true;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: {
        if (!pads_.handle(e) || pads_.bits() == pad_bits_) return false;
        pad_bits_ = pads_.bits();
        m.type = MSG_PAD;
        m.param = pad_bits_;
        return true;
    }
    case SDL_MOUSEWHEEL:
        m.type = MSG_MOUSE_WHEEL;
        m.param = e.wheel.y;
        return true;
    default: return false;
    }
}

void SdlQueue::capture_mouse(bool on) {
    if (on == mouse_captured_) return;
    // Relative mode hides the pointer and keeps it in the window; without it, nothing is taken.
    if (SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) != 0 && on) return;
    mouse_captured_ = on;
}

bool SdlQueue::take_posted(Message &m) {
    if (close_signalled() && !close_posted_) {
        close_posted_ = true;
        posted_.push_back(Message{MSG_CLOSE});
    }
    // A second copy knocking is heard within a fifth of a second; looking every frame would
    // cost a system call a frame in fast-forward.
    constexpr uint32_t INSTANCE_CHECK_MS = 200;
    const uint32_t now = SDL_GetTicks();
    const bool knock_due = instance_ && now - instance_checked_ms_ >= INSTANCE_CHECK_MS;
    if (knock_due) instance_checked_ms_ = now;
    std::vector<std::string> files;
    if (knock_due && instance_->take_requests(files)) {
        surface_.raise();
        posted_.push_back(Message{MSG_RAISE});
        // A file a second copy was started with loads here, as if dropped on the window.
        for (const std::string &file : files) {
            Message drop(MSG_DROP_FILE);
            drop.text = file;
            posted_.push_back(drop);
        }
    }
    if (posted_.empty()) return false;
    m = posted_.front();
    posted_.pop_front();
    return true;
}

bool SdlQueue::get(Message &m) {
    for (;;) {
        if (take_posted(m)) return true;
        SDL_Event e;
        // Wakes up now and then to hear a second copy knocking.
        if (SDL_WaitEventTimeout(&e, 100) && translate(&e, m)) return true;
    }
}

bool SdlQueue::peek(Message &m) {
    if (take_posted(m)) return true;
    // The window system is asked for new events once a millisecond at most: fast-forward peeks
    // every frame, tens of thousands of times a second, and each asking is a system call.
    if (const uint32_t now = SDL_GetTicks(); now != pumped_ms_) {
        pumped_ms_ = now;
        SDL_PumpEvents();
    }
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        if (translate(&e, m)) return true;
    return false;
}

void SdlQueue::post(const Message &m) {
    posted_.push_back(m);
}

#ifdef __EMSCRIPTEN__
// A millisecond's wait in a page. Browsers stretch a timer set from a timer's callback to 4 ms
// once such timers nest a few deep, and each wait of the frame loop would be one (the frame
// period went from 20 ms to 21.4): the timer is set from a message instead, which is not
// stretched.
EM_ASYNC_JS(void, page_wait_ms, (), {
    await new Promise(function(done) {
        var channel = new MessageChannel();
        channel.port1.onmessage = function() {
            setTimeout(done, 1);
        };
        channel.port2.postMessage(0);
    });
});
#endif

uint32_t SteadyClock::now_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::yield() {
#ifdef __EMSCRIPTEN__
    // In a page the wait hands the browser its turn (drawing, input, sound); a sleep of the
    // thread would stop the page.
    page_wait_ms();
    return;
#endif
    using namespace std::chrono;
    auto now = steady_clock::now();
    auto next_tick = time_point_cast<milliseconds>(now) + milliseconds(1);
    std::this_thread::sleep_until(next_tick);
}

void SteadyClock::sleep_until(uint32_t when) {
#ifdef __EMSCRIPTEN__
    // In a page, the browser's turns until then (see yield).
    while (static_cast<int32_t>(when - now_ms()) > 0) page_wait_ms();
    return;
#endif
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(steady_clock::now());
    const auto ahead =
        static_cast<int32_t>(when - static_cast<uint32_t>(now.time_since_epoch().count()));
    std::this_thread::sleep_until(now + milliseconds(std::max<int32_t>(ahead, 1)));
}

int SdlWaveOut::open_channels(int rate, int channels) {
    if (channels < 1 || channels > MAX_CHANNELS) return 1;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = static_cast<uint8_t>(channels);
    want.samples = 512;
    want.callback = &SdlWaveOut::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return 1;
    channels_ = channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
        position_ = 0;
        stopping_ = false;
        for (auto &d : done_) d = false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return 0;
}

void SdlWaveOut::close() {
    if (device_) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
}

void SdlWaveOut::write(int i) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_[i] = false;
    pending_.push_back(i);
}

void SdlWaveOut::callback(void *self, uint8_t *stream, int length) {
    static_cast<SdlWaveOut *>(self)->fill(stream, length);
}

void SdlWaveOut::fill(uint8_t *stream, int length) {
    const uint32_t gain = volume_.load() & 0xFFFF;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int n = 0; n < length; n++) {
        if (pending_.empty()) {
            stream[n] = last_; // the device starved: hold the level
            if (n == 0) underruns_++;
            continue;
        }
        int sample = buffers_[pending_.front()][position_] - 128;
        last_ = stream[n] = static_cast<uint8_t>(
            128 + static_cast<int>(sample * static_cast<int64_t>(gain) / 65535));
        if (++position_ == frame_bytes()) {
            done_[pending_.front()] = true;
            pending_.pop_front();
            position_ = 0;
            signalled_ = true;
            signal_.notify_all();
        }
    }
}

bool SdlWaveOut::wait_signal() {
    std::unique_lock<std::mutex> lock(mutex_);
    signal_.wait(lock, [this] { return signalled_ || stopping_; });
    if (stopping_) return false;
    signalled_ = false;
    return true;
}

void SdlWaveOut::stop_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    signal_.notify_all();
}
