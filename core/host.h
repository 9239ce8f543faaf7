// What the core needs from the program that links it: the desktop shell, or the headless host
// used by the tests and the batch tool.
#pragma once

#include <cstdint>

constexpr int HOST_PATH_SIZE = 1024;

// The program's folder (Roms/, Tapes/, and the last place ROM images are looked for).
extern char program_folder[HOST_PATH_SIZE];

// A run of `count` pixels of the 320x240 frame (the 256x192 picture at 32,24, the border round
// it) from (x, y) rightwards, as palette indices 0..15, one byte a pixel; x and count are
// multiples of 8 and the run stays within line y. Sent where pixels changed since the host last
// received them: during a frame when the core is asked for the picture (display_update), and at
// the frame's end. The host keeps the frame; `pixels` is valid only during the call.
void screen_output_update(int x, int y, int count, const uint8_t *pixels);

// 0 on success; the host writes the sample rate it grants. The sound is mono, one unsigned
// byte a sample.
int audio_output_open(int *rate);
void audio_output_write(const uint8_t *samples, int bytes);
void audio_output_close();

// Called after every emulated frame: drawing, message pumping and pacing belong to the host.
int shell_frame_end();

// Shows a file error to the user.
int error_notice(const char *text);
