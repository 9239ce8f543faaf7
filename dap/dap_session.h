// A Debug Adapter Protocol server over one machine: an editor (VS Code, or any DAP client)
// launches a tape or a snapshot, sets breakpoints by source line or address, steps, continues
// and pauses, and reads the registers and memory. The batch tool serves it on its headless
// machine, the desktop program on the machine in its window.
//
// The protocol's messages are JSON, each after a `Content-Length: N` header and a blank line,
// read from `in` and written to `out`; nothing else is written to `out`. The machine runs in
// slices of a frame, and the requests that came meanwhile are read between slices, so a pause
// (or a disconnect) is answered within a frame.
#pragma once

#include <functional>
#include <string>

struct machine;

// How the host's typing runs the machine through the session, breakpoints met on the way:
// until `done` holds after an instruction, or `limit_frames` frames end; while `watching`
// holds, `after` is called after each instruction.
enum class dap_run_end { done, frame_limit, stopped };
struct dap_follow {
    std::function<bool()> watching;
    std::function<void()> after;
};
using dap_runner = std::function<dap_run_end(long limit_frames, const std::function<bool()> &done,
                                             const dap_follow &follow)>;

// What the program serving the protocol gives the session: its machine, started and stopped
// as a launch asks, and its frame-end work.
class dap_host {
  public:
    virtual ~dap_host() = default;
    virtual machine &zx() = 0;
    // The program's name, as messages to the client begin.
    virtual const char *name() const = 0;
    // A machine of `model` (a row of MODEL_ROWS) afresh, its ROM booted for `frames` frames,
    // tape traps on or off. Empty, or why it could not be started.
    virtual std::string start(int model, long frames, bool traps) = 0;
    // A tape or snapshot was loaded into the started machine from `path`.
    virtual void loaded(const std::string &path) { (void)path; }
    // The host's part at the end of each frame the session runs (counting, drawing, pacing).
    // While `paced`, the frames keep the Spectrum's speed where the host shows them.
    virtual void frame_end(bool paced) = 0;
    // Types LOAD "" and ENTER through `run`: stopped when a breakpoint stopped a run on the
    // way (nothing more was typed); `keys_left` says whether ENTER had not yet gone down.
    virtual dap_run_end type_load(const dap_runner &run, bool &keys_left) = 0;
    // While the machine stands: how long to wait for the client before `idle` is called
    // (-1: wait for the client alone), and the host's work then (its window drawn).
    virtual int idle_wait_ms() const { return -1; }
    virtual void idle() {}
    // Between two slices of a run, outside it: the host's own commands carried out.
    virtual void between_slices() {}
    // The user has ended the program (closed its window): the session ends.
    virtual bool quit() const { return false; }
};

// The session's sink for the machine's notices (a file that cannot be read, a tape that
// stopped): the host hands each one here. Set while a session is served on this thread.
void dap_machine_notice(const char *text);

// Serves one client until it disconnects or `in` ends, with the program folder (the ROMs)
// already set. Returns the process's exit status: 0, or 1 when the protocol's stream broke.
int dap_serve_with(dap_host &host, int in, int out);
