// The host for tests and the batch tool: the picture as palette indices, the sound as samples.
#pragma once

#include "core/machine.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int HEADLESS_FRAME_WIDTH = 320;
constexpr int HEADLESS_FRAME_HEIGHT = 240;

struct headless_state {
    uint8_t frame[HEADLESS_FRAME_HEIGHT][HEADLESS_FRAME_WIDTH]; // palette indices
    long screen_updates; // 8-pixel groups received from the machine's picture
    long frames;         // frames ended
    int draw_every;      // display_update after every N-th frame; 0 never
    bool audio_open;
    int audio_rate;
    bool keep_audio = true;     // false: samples are counted, not kept
    std::vector<uint8_t> audio; // every sample written, in order
    // When set, every sample is handed here as it is written, and none is kept.
    void (*audio_sink)(void *context, const uint8_t *samples, int bytes) = nullptr;
    void *audio_sink_context = nullptr;
    long long audio_samples; // samples written since the reset (stereo: left-right pairs)
    // Stereo frames (once headless_take_stereo is on): handed here as they are written when
    // set; else each pair is mixed down to one sample for the mono path above. Kept in
    // `audio_stereo` (left, right in turn) when keep_audio is on.
    void (*audio_stereo_sink)(void *context, const uint8_t *left_right, int frames) = nullptr;
    std::vector<uint8_t> audio_stereo;
    std::vector<std::string> notices;
    // Kempston mouse moves still to come, in frame order: each is made when `frames` reaches
    // its frame.
    struct mouse_move {
        long frame;
        int right, down;
        uint8_t buttons; // MOUSE_BUTTON_ bits held from then on
    };
    std::vector<mouse_move> mouse_moves;
};

// A machine and what its headless host keeps of it: made ready to start (its host functions
// point at `out`).
struct headless_machine {
    machine zx;
    headless_state out{};
    headless_machine();
    headless_machine(const headless_machine &) = delete;
    headless_machine &operator=(const headless_machine &) = delete;
};

// The host's record of a machine made by headless_machine.
headless_state &headless_of(machine &zx);

// Whether the host takes the machine's stereo frames (sound_stereo): off at first, so the sound
// is mono.
void headless_take_stereo(machine &zx, bool on);

// Clears the picture, counters, samples and notices.
void headless_reset(machine &zx);

// Starts the core in the shell's order: settings, tape deck, display, events, sound, keyboard,
// machine list, first machine. 0 or the failing step's result.
int headless_core_start(machine &zx);
void headless_core_stop(machine &zx);

// Runs the emulation until `frames` more frames have ended; after each, the picture is drawn
// as draw_every says.
void headless_run_frames(machine &zx, long frames);
// One run of the machine (machine_run, to `until` or the frame's end), with the host's part
// done when the frame ends; returns why the run ended.
run_end headless_run(machine &zx, uint32_t until = RUN_NO_LIMIT);
// Makes the mouse move when `frames` reaches move.frame (at once when it has).
void headless_schedule_mouse_move(machine &zx, const headless_state::mouse_move &move);
// The host's part at a frame's end (counting it, drawing as draw_every says), for callers that
// run the machine themselves.
void headless_frame_end(machine &zx);
