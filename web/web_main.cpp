// vexilmo in a web page: the shell over SDL (the canvas, WebAudio, the keyboard and touch),
// with the program folder and the settings in the browser's storage. The page (web/vexilmo.js)
// mounts IndexedDB at /vexilmo before main and writes it back when asked; it posts the soft
// keys, the pad, typed text and opened files through the functions below. No single-instance
// socket and no signals: each tab is its own program.
#include "host/machine_files.h"
#include "platform/program_folder.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/sqlite_settings.h"
#include "shell/app.h"
#include "shell/desktop_layout.h"

#include <emscripten.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *HOME = "/vexilmo/home";
constexpr const char *SETTINGS = "/vexilmo/config/registry.sqlite3";
constexpr const char *RECENT = "/vexilmo/config/recent-files";
// A page can be closed at any moment: the machine is kept every 5 s of running (250 frames)
// and whenever the page is hidden, so a reload carries on from there.
constexpr long AUTOSAVE_FRAMES = 250;
constexpr int PHONE_WIDTH = 320, PHONE_HEIGHT = 240;

SdlQueue *page_queue = nullptr;
bool page_hidden = false;

void post(const Message &m) {
    if (page_queue) page_queue->post(m);
}

// Writes the program folder and the settings back to IndexedDB (asynchronous; the page counts
// the writes that finished).
void store_files() {
    EM_ASM({
        if (Module.vexilStore) Module.vexilStore();
    });
}

// The frame period and the sound's underruns, for the page to show and the tests to read.
void report_pacing(long frames, double period_ms, long underruns) {
    EM_ASM(
        {
            if (Module.vexilPacing) Module.vexilPacing($0, $1, $2);
        },
        frames, period_ms, underruns);
}

bool use_program_folder() {
    std::string error;
    const std::string folder = find_program_folder(HOME, error);
    if (folder.empty() || folder.size() + 16 >= sizeof program_folder) {
        std::fprintf(stderr, "vexilmo: no program folder: %s\n", error.c_str());
        return false;
    }
    std::snprintf(program_folder, sizeof program_folder, "%s", folder.c_str());
    return true;
}

} // namespace

extern "C" {

// A key of the phone's (the codes of vexilmo --press: 112 F1 the left soft key, 113 F2 the
// right one, 13 the pad's action, 37-40 the pad, '0'-'9' the number keys, 27 Back).
EMSCRIPTEN_KEEPALIVE void vexil_web_key(int code, int down) {
    post(Message{down ? MSG_KEY_DOWN : MSG_KEY_UP, code});
}

// Characters typed on the page's Spectrum keyboard, as typed on the desktop's.
EMSCRIPTEN_KEEPALIVE void vexil_web_type(const char *text) {
    Message m(MSG_CHAR);
    m.text = text;
    post(m);
}

// A file the page wrote into the program folder (file input or drop), opened as a dropped one.
EMSCRIPTEN_KEEPALIVE void vexil_web_open(const char *path) {
    Message m(MSG_DROP_FILE);
    m.text = path;
    post(m);
}

EMSCRIPTEN_KEEPALIVE void vexil_web_hidden() {
    page_hidden = true;
}
}

int main(int argc, char **argv) {
    const bool phone = argc > 1 && std::strcmp(argv[1], "--phone") == 0;
    if (!use_program_folder()) return 1;
    if (std::string e = sdl_start(); !e.empty()) {
        std::fprintf(stderr, "vexilmo: no canvas: %s\n", e.c_str());
        return 1;
    }
    int status;
    {
        SqliteSettings store(SETTINGS, SqliteSettings::Origin::DEFAULT);
        if (!store.notice().empty()) std::fprintf(stderr, "%s\n", store.notice().c_str());
        SdlSurface surface(phone ? PHONE_WIDTH : DESKTOP_WIDTH,
                           phone ? PHONE_HEIGHT : DESKTOP_HEIGHT, 1);
        if (!surface.error().empty()) {
            std::fprintf(stderr, "vexilmo: no canvas: %s\n", surface.error().c_str());
            sdl_stop();
            return 1;
        }
        SdlQueue queue(surface, nullptr);
        page_queue = &queue;
        SteadyClock clock;
        SdlWaveOut wave;
        Platform platform{surface, queue, clock, wave, store};
        ShellApp app(platform);
        if (!phone) {
            app.use_desktop_layout();
            app.set_title = [](const std::string &title) {
                EM_ASM({ document.title = UTF8ToString($0); }, title.c_str());
            };
        }
        app.full_keyboard_default = true;
        app.recent.load(RECENT);
        if (!app.recent.notice().empty()) app.notice_later(app.recent.notice());
        if (!store.notice().empty()) app.notice_later(store.notice());
        store.on_notice = [&app](const std::string &text) { app.notice_later(text); };
        // No audio thread in a page: the frame loop refills what WebAudio has played.
        app.audio.set_threaded(false);

        long since_save = 0;
        bool autosave_failed = false;
        long measured_from = 0, underruns_from = 0;
        uint32_t measured_ms = 0;
        uint64_t paused_from = 0;
        app.on_frame = [&] {
            app.audio.refill_done_buffers();
            if (measured_from == 0 && app.frames == 1)
                EM_ASM({
                    if (Module.vexilFirstFrame) Module.vexilFirstFrame();
                });
            // The pacing over the last 250 frames of running.
            if (app.frames - measured_from >= AUTOSAVE_FRAMES) {
                // Time spent paused is not frame time.
                if (measured_from > 0)
                    report_pacing(app.frames,
                                  static_cast<double>(app.last_frame_time - measured_ms -
                                                      (app.paused_ms - paused_from)) /
                                      static_cast<double>(app.frames - measured_from),
                                  wave.underruns() - underruns_from);
                measured_from = app.frames;
                measured_ms = app.last_frame_time;
                paused_from = app.paused_ms;
                underruns_from = wave.underruns();
            }
            if (++since_save >= AUTOSAVE_FRAMES || page_hidden) {
                since_save = 0;
                page_hidden = false;
                const std::string autosave = std::string(program_folder) + "/Roms/" + AUTOSAVE_NAME;
                if (snapshot_save(app.zx, autosave.c_str()) == 0) {
                    app.save_key_profile(AUTOSAVE_NAME);
                    EM_ASM({
                        if (Module.vexilAutosaved) Module.vexilAutosaved();
                    });
                } else if (!autosave_failed) {
                    // Said once in the window; the page goes on trying every 5 s.
                    autosave_failed = true;
                    app.notice_later("The machine could not be kept as " + autosave +
                                     ": a reload will not carry on from here.");
                }
            }
        };
        status = app.run();
        page_queue = nullptr;
        // Quit ends the program, not the page: the machine is kept (the shell saved AUTOSAVE)
        // and the page says how to go on.
        store_files();
        EM_ASM({
            if (Module.vexilEnded) Module.vexilEnded();
        });
    }
    sdl_stop();
    return status;
}
