// The debugger window (Insert, or Debug in the menu): the disassembly around the PC with the
// labels of a symbol file, the registers and flags (editable), memory by address or by RAM
// bank (editable), the stack, breakpoints and watches with conditions and hit counts, the
// steps and runs of core/debugger.h, and the frame's T-state and the beam's place.
//
// While it is shown it owns the display and the keys. The Spectrum runs on under it frame by
// frame (through the debugger while breakpoints are set, so they are met), unless it stands
// at a stop; a stop is the application's pause, so closing the window there shows the
// information window, and the machine's state is never touched by a stop.
#pragma once

#include "core/debugger.h"
#include "libzxf/symbols.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ShellApp;
class instruction_profile;
struct machine;
struct Message;

// The key that shows and hides the debugger (the Windows virtual-key code of Insert). F12 is
// the phone's power key.
constexpr int DEBUGGER_KEY = 45;

// A number as a person types it in the window: hex by default ("8000", "$8000", "0x8000",
// "8000h"), decimal with a leading '#' or a trailing 'd'. False for anything else or above
// `max`.
bool debugger_parse_number(const std::string &text, uint32_t max, uint32_t &value);

class DebuggerWindow {
  public:
    explicit DebuggerWindow(ShellApp &app);
    ~DebuggerWindow();

    bool shown = false;
    // The machine stands at a stop (the application is paused), or runs on frame by frame.
    bool stopped() const;

    // Reads a symbol file (pasmo, sjasmplus --sym or SLD, z88dk .map): empty, or why not; the
    // table loaded before stays when it fails.
    std::string load_symbols(const std::string &path);
    const libzxf_symbols &symbols() const { return symbols_; }
    // The symbol file they were read from (empty when none was).
    const std::string &symbols_file() const { return symbols_name_; }
    // A label exactly at an address, or empty.
    std::string label_at(uint16_t address) const;
    // An address from text: a label of the symbol file, or a number.
    bool address_of(const std::string &text, uint16_t &address) const;

    // Adds a breakpoint over `range` ("8000", "label", "4000-57FF"): 0 and `why` when the
    // range or the condition is wrong.
    int add_breakpoint(debug_break_kind kind, const std::string &range,
                       const std::string &condition, long stop_after, std::string &why);
    debugger &core() { return dbg_; }

    // Steps and runs. Each leaves the machine stopped (but `go`) and says why in status().
    void go();   // runs on until a breakpoint
    void stop(); // stops where the machine is (between instructions)
    void step_into();
    void step_over();
    void step_out();
    void run_to(uint16_t address);
    void run_to_frame_end();
    void run_to_tstate(uint32_t t);
    void run_to_scanline(int line);
    const std::string &status() const { return status_; }

    // One frame of the host's loop while the window is shown: the Spectrum's frame when it
    // runs, then the window drawn. False when nothing ran (the machine stands at a stop).
    bool host_frame();
    void handle(const Message &message);
    void draw();

    // The view of the code: `before` instructions before the PC, the PC's, and `after` more,
    // each line "> 8003  3E 10     ld a,$10" (">" at the PC, "*" at a PC breakpoint), with a
    // "label:" line before an instruction a symbol names.
    std::vector<std::string> code_lines(int before, int after) const;
    // The stack from SP up: "FFF0  1234  label+3".
    std::vector<std::string> stack_lines(int count) const;
    // The registers by name as the conditions name them (A F B C D E H L I R AF BC DE HL IX IY
    // SP PC AF' BC' DE' HL' IM): false for an unknown name or a value too large.
    bool set_register(const std::string &name, uint32_t value);
    // A byte of memory: at an address as paged now (bank -1), or at an offset of a RAM bank.
    uint8_t peek(int bank, uint16_t address) const;
    void poke(int bank, uint16_t address, uint8_t value);
    // "T 14335  line 64, 0 T into it  (picture row 0)".
    std::string beam_line() const;
    // The T-states the last whole frame took, against the model's frame length.
    uint32_t last_frame_tstates() const { return last_frame_t_; }
    // What contention cost the last whole frame: the T-states the ULA held the processor back,
    // or -1 when that frame was not counted. Counting runs the frames instruction by
    // instruction (through the profile of Debug > Profile, or one of the window's own), and
    // only the frames the window runs without breakpoints are counted.
    void count_contention(bool on);
    bool counting_contention() const { return own_profile_ != nullptr; }
    long last_frame_contention() const { return last_contention_; }

  private:
    ShellApp &app_;
    machine &zx;
    debugger dbg_;
    libzxf_symbols symbols_;
    std::string symbols_name_;
    std::string status_;
    uint32_t last_frame_t_ = 0;
    // The frame's start as the last frame end left it, to measure the next frame.
    uint32_t frame_start_t_ = 0;
    std::unique_ptr<instruction_profile> own_profile_;
    // The profile's waits at the frame's start, and whether the frame runs counted.
    uint64_t contended_at_start_ = 0;
    bool frame_counted_ = false;
    long last_contention_ = -1;
    bool follow_pc_ = true;
    uint16_t code_cursor_ = 0;

    // The edit boxes' text.
    char symbols_path_[512] = "";
    char goto_text_[64] = "";
    char tstate_text_[16] = "";
    char scanline_text_[16] = "";
    char memory_text_[16] = "4000";
    int memory_bank_ = -1;
    uint16_t memory_address_ = 0x4000;
    char break_range_[64] = "";
    char break_condition_[128] = "";
    int break_kind_ = 0;
    int break_after_ = 0;

    void stopped_for(debug_stop why);
    void frame_ended();
    static void frame_hook(void *context, machine &zx);
    std::string label_with_offset(uint16_t address) const;

    void draw_controls();
    void draw_code();
    void draw_registers();
    void draw_memory();
    void draw_stack();
    void draw_breakpoints();
    void draw_symbols();
};
