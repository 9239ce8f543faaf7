#include "shell/dap_window.h"

#include "core/keyboard.h"
#include "core/machine.h"
#include "core/tape.h"
#include "core/z80.h"
#include "dap/dap_session.h"
#include "shell/app.h"

#include <vector>

namespace {

// Limits of the typing, in frames: the first key waits for the ROM to be ready.
constexpr long FIRST_KEY_FRAMES = 250;
constexpr long KEY_FRAMES = 50;
// A key is down (and then up) until the Spectrum has read its keyboard this many times.
constexpr int KEY_READS = 40;
// While the machine stands, the window is drawn this often (ms).
constexpr int IDLE_MS = 20;

std::string file_name_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class window_dap_host : public dap_host {
  public:
    explicit window_dap_host(ShellApp &app) : app_(app) {}

    machine &zx() override { return app_.zx; }
    const char *name() const override { return "vexilmo"; }

    std::string start(int model, long frames, bool traps) override {
        tape_eject(zx());
        app_.no_traps_this_run = !traps;
        zx().settings.traps_enabled = app_.tape_traps_in_force() ? 1 : 0;
        app_.machine = static_cast<unsigned>(model);
        app_.reset_machine();
        if (zx().model->type != model)
            return "the " + std::string(MODEL_ROWS[model].name) + " model could not be started";
        app_.refresh_screen();
        // The ROM boots flat out: there is nothing to watch.
        app_.pacing = false;
        for (long f = 0; f < frames && !app_.quit_requested; f++) app_.run_frame();
        app_.pacing = true;
        return {};
    }

    void loaded(const std::string &path) override {
        app_.current_name = file_name_of(path);
        if (app_.desktop_layout) app_.desktop_layout->set_last_message("Debugging " + path);
    }

    void frame_end(bool paced) override {
        if (app_.paused) app_.set_paused(false);
        app_.pacing = paced;
        app_.frame_end();
        app_.pacing = true;
    }

    // As the window's own auto-load types: ENTER, LOAD (J, or the letters on a ROM without
    // keyword entry), two quotes, ENTER; each key held until the keyboard was read 40 times,
    // then let go for 40 more.
    dap_run_end type_load(const dap_runner &run, bool &keys_left) override {
        std::vector<std::vector<int>> chords = {{KEY_ENTER}};
        if (app_.rom_takes_keywords())
            chords.push_back({'j'});
        else
            for (int letter : {'l', 'o', 'a', 'd'}) chords.push_back({letter});
        chords.push_back({KEY_SYMBOL_SHIFT, 'p'});
        chords.push_back({KEY_SYMBOL_SHIFT, 'p'});
        chords.push_back({KEY_ENTER});
        const dap_follow none{[] { return false; }, [] {}};
        const auto read_enough = [this] { return zx().keys.read_count >= KEY_READS; };
        for (size_t i = 0; i < chords.size(); i++) {
            const long limit = i == 0 ? FIRST_KEY_FRAMES : KEY_FRAMES;
            for (int key : chords[i]) spectrum_key_down(zx(), key);
            zx().keys.read_count = 0;
            const dap_run_end held = run(limit, read_enough, none);
            for (int key : chords[i]) spectrum_key_up(zx(), key);
            keys_left = i + 1 < chords.size();
            if (held == dap_run_end::stopped) return held;
            if (held == dap_run_end::frame_limit) continue;
            zx().keys.read_count = 0;
            if (run(limit, read_enough, none) == dap_run_end::stopped) return dap_run_end::stopped;
        }
        keys_left = false;
        return dap_run_end::done;
    }

    // What the menus and the notices asked for while the frames ran.
    void between_slices() override {
        app_.show_notices();
        if (app_.desktop_layout) app_.desktop_layout->carry_out();
    }

    int idle_wait_ms() const override { return IDLE_MS; }

    // The Spectrum stands (its sound too); the window's messages, menus and tool windows are
    // answered, and it is drawn.
    void idle() override {
        if (!app_.paused) app_.set_paused(true);
        between_slices();
        app_.pump_messages();
        app_.expire_status();
        if (app_.desktop_layout) app_.desktop_layout->draw();
    }

    bool quit() const override { return app_.quit_requested; }

  private:
    ShellApp &app_;
};

} // namespace

int dap_serve_in_window(ShellApp &app, int in, int out) {
    window_dap_host host(app);
    app.on_notice = dap_machine_notice;
    const int status = dap_serve_with(host, in, out);
    app.on_notice = nullptr;
    return status;
}
