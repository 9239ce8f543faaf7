#include "tools/dap_server.h"

#include "core/machine.h"
#include "dap/dap_session.h"
#include "host/headless_host.h"
#include "tools/key_typing.h"

#include <memory>
#include <vector>

namespace {

void notice_to_session(void *, const char *text) {
    dap_machine_notice(text);
}

// The batch tool's machine: headless, the picture and the sound counted, not kept.
class headless_dap_host : public dap_host {
  public:
    ~headless_dap_host() override {
        if (started_) headless_core_stop(zx());
    }
    machine &zx() override { return spectrum_->zx; }
    const char *name() const override { return "vexil-run"; }

    std::string start(int model, long frames, bool traps) override {
        if (started_) {
            headless_core_stop(zx());
            started_ = false;
        }
        headless_reset(zx());
        if (headless_core_start(zx()) != 0) return "the machine could not be started";
        started_ = true;
        zx().host.notice = notice_to_session;
        headless_of(zx()).keep_audio = false;
        zx().settings.kempston = 1;
        zx().settings.traps_enabled = traps ? 1 : 0;
        if (model != zx().model->type && machine_switch(zx(), model) != 0)
            return "the " + std::string(MODEL_ROWS[model].name) + " model could not be started";
        headless_run_frames(zx(), frames);
        return {};
    }

    void frame_end(bool) override { headless_frame_end(zx()); }

    // As vexil-run types: each chord held for 40 keyboard reads, keys the ROM dropped typed
    // again.
    dap_run_end type_load(const dap_runner &run, bool &keys_left) override {
        std::vector<key_chord> chords;
        parse_keys("load SS+p SS+p ENTER", chords);
        const typing_runner typing = [&run](long limit_frames, const std::function<bool()> &done,
                                            const instruction_watch &watch) {
            switch (run(limit_frames, done, dap_follow{watch.watching, watch.after})) {
            case dap_run_end::done: return typing_run::done;
            case dap_run_end::frame_limit: return typing_run::frame_limit;
            default: return typing_run::stopped;
            }
        };
        constexpr long KEY_LIMIT = 250;
        for (size_t i = 0; i < chords.size(); i++)
            if (type_chord_with(zx(), typing, chords[i], KEY_LIMIT).ended == typing_run::stopped) {
                keys_left = i + 1 < chords.size();
                return dap_run_end::stopped;
            }
        return dap_run_end::done;
    }

  private:
    std::unique_ptr<headless_machine> spectrum_ = std::make_unique<headless_machine>();
    bool started_ = false;
};

} // namespace

int dap_serve(int in, int out) {
    headless_dap_host host;
    return dap_serve_with(host, in, out);
}
