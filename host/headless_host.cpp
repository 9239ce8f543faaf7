#include "host/headless_host.h"

#include "core/display.h"
#include "core/host.h"
#include "core/keyboard.h"
#include "core/machine.h"
#include "core/sound.h"
#include "core/tape.h"
#include "core/z80.h"
#include "host/machine_files.h"

#include <cstdio>
#include <cstring>

headless_state headless;
char program_folder[HOST_PATH_SIZE] = ".";

void headless_reset() {
    std::memset(headless.frame, 0, sizeof headless.frame);
    headless.screen_updates = 0;
    headless.frames = 0;
    headless.draw_every = 1;
    headless.audio.clear();
    headless.keep_audio = true;
    headless.audio_sink = nullptr;
    headless.audio_samples = 0;
    headless.notices.clear();
}

void screen_output_update(int x, int y, int count, const uint8_t *pixels) {
    if (y < 0 || y >= HEADLESS_FRAME_HEIGHT || x < 0 || count <= 0 ||
        count > HEADLESS_FRAME_WIDTH - x)
        return;
    headless.screen_updates += count / 8;
    std::memcpy(&headless.frame[y][x], pixels, static_cast<size_t>(count));
}

int audio_output_open(int *rate) {
    *rate = 44100;
    headless.audio_open = true;
    headless.audio_rate = 44100;
    return 0;
}

void audio_output_write(const uint8_t *samples, int bytes) {
    headless.audio_samples += bytes;
    if (headless.audio_sink)
        headless.audio_sink(samples, bytes);
    else if (headless.keep_audio)
        headless.audio.insert(headless.audio.end(), samples, samples + bytes);
}

void audio_output_close() {
    headless.audio_open = false;
}

int shell_frame_end() {
    headless.frames++;
    if (headless.draw_every > 0 && headless.frames % headless.draw_every == 0) display_update();
    return 0;
}

int error_notice(const char *text) {
    headless.notices.emplace_back(text);
    std::fprintf(stderr, "%s\n", text);
    return 0;
}

int headless_core_start() {
    settings_defaults();
    tape_deck_init();
    display_init();
    event_queue_init();
    sound_init();
    keyboard_init();
    z80_setup();
    if (int r = machine_list_init(machine_rom_files)) return r;
    return machine_start();
}

void headless_core_stop() {
    tape_eject();
    machine_list_free();
    sound_end();
    event_queue_end();
}

void headless_run_frames(long frames) {
    long until = headless.frames + frames;
    while (headless.frames < until) {
        z80_run();
        event_run_due();
    }
}
