// The host for tests and the batch tool: the picture as palette indices, the sound as samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int HEADLESS_FRAME_WIDTH = 320;
constexpr int HEADLESS_FRAME_HEIGHT = 240;

struct headless_state {
    uint8_t frame[HEADLESS_FRAME_HEIGHT][HEADLESS_FRAME_WIDTH]; // palette indices
    long screen_updates; // 8-pixel groups received by screen_output_update
    long frames;         // calls of shell_frame_end
    int draw_every;      // display_update after every N-th frame; 0 never
    bool audio_open;
    int audio_rate;
    bool keep_audio = true;     // false: samples are counted, not kept
    std::vector<uint8_t> audio; // every sample written, in order
    // When set, every sample is handed here as it is written, and none is kept.
    void (*audio_sink)(const uint8_t *samples, int bytes) = nullptr;
    long long audio_samples; // samples written since the reset
    std::vector<std::string> notices;
};

extern headless_state headless;

// Clears the picture, counters, samples and notices.
void headless_reset();

// Starts the core in the shell's order: settings, tape deck, display, events, sound,
// keyboard, processor tables, machine list, first machine. 0 or the failing step's result.
int headless_core_start();
void headless_core_stop();

// Runs the emulation until `frames` more frames have ended.
void headless_run_frames(long frames);
