#include "host/headless_host.h"

#include "core/display.h"
#include "core/kempston_mouse.h"
#include "core/keyboard.h"
#include "core/machine.h"
#include "core/sound.h"
#include "core/tape.h"
#include "core/z80.h"
#include "host/machine_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

char program_folder[HOST_PATH_SIZE] = ".";

namespace {

headless_state &state_of(void *user) {
    return *static_cast<headless_state *>(user);
}

void picture(void *user, int x, int y, int count, const uint8_t *pixels) {
    headless_state &h = state_of(user);
    if (y < 0 || y >= HEADLESS_FRAME_HEIGHT || x < 0 || count <= 0 ||
        count > HEADLESS_FRAME_WIDTH - x)
        return;
    h.screen_updates += count / 8;
    std::memcpy(&h.frame[y][x], pixels, static_cast<size_t>(count));
}

int audio_open(void *user, int *rate) {
    headless_state &h = state_of(user);
    *rate = 44100;
    h.audio_open = true;
    h.audio_rate = 44100;
    return 0;
}

void audio_write(void *user, const uint8_t *samples, int bytes) {
    headless_state &h = state_of(user);
    h.audio_samples += bytes;
    if (h.audio_sink)
        h.audio_sink(h.audio_sink_context, samples, bytes);
    else if (h.keep_audio)
        h.audio.insert(h.audio.end(), samples, samples + bytes);
}

void audio_write_stereo(void *user, const uint8_t *left_right, int frames) {
    headless_state &h = state_of(user);
    if (!h.audio_stereo_sink && !h.audio_sink && !h.keep_audio) {
        h.audio_samples += frames;
        return;
    }
    if (h.audio_stereo_sink) {
        h.audio_samples += frames;
        h.audio_stereo_sink(h.audio_sink_context, left_right, frames);
        return;
    }
    if (h.keep_audio && !h.audio_sink)
        h.audio_stereo.insert(h.audio_stereo.end(), left_right, left_right + 2 * frames);
    uint8_t mono[2 * SOUND_MAX_FRAME_SAMPLES];
    const int n = std::min(frames, 2 * SOUND_MAX_FRAME_SAMPLES);
    for (int i = 0; i < n; i++)
        mono[i] = static_cast<uint8_t>((left_right[2 * i] + left_right[2 * i + 1] + 1) / 2);
    audio_write(user, mono, n);
}

void audio_close(void *user) {
    state_of(user).audio_open = false;
}

void notice(void *user, const char *text) {
    state_of(user).notices.emplace_back(text);
    std::fprintf(stderr, "%s\n", text);
}

} // namespace

headless_machine::headless_machine() {
    zx.host.user = &out;
    zx.host.picture = picture;
    zx.host.audio_open = audio_open;
    zx.host.audio_write = audio_write;
    zx.host.audio_close = audio_close;
    zx.host.notice = notice;
    headless_reset(zx);
}

void headless_take_stereo(machine &zx, bool on) {
    zx.host.audio_write_stereo = on ? audio_write_stereo : nullptr;
}

headless_state &headless_of(machine &zx) {
    return state_of(zx.host.user);
}

void headless_reset(machine &zx) {
    headless_state &h = headless_of(zx);
    std::memset(h.frame, 0, sizeof h.frame);
    h.screen_updates = 0;
    h.frames = 0;
    h.mouse_moves.clear();
    h.draw_every = 1;
    h.audio.clear();
    h.audio_stereo.clear();
    h.audio_stereo_sink = nullptr;
    h.keep_audio = true;
    h.audio_sink = nullptr;
    h.audio_sink_context = nullptr;
    h.audio_samples = 0;
    h.notices.clear();
}

int headless_core_start(machine &zx) {
    settings_defaults(zx);
    tape_deck_init(zx);
    display_init(zx);
    event_queue_init(zx);
    sound_init(zx);
    keyboard_init(zx);
    if (int r = machine_list_init(zx, machine_rom_files)) return r;
    return machine_start(zx);
}

void headless_core_stop(machine &zx) {
    tape_eject(zx);
    machine_list_free(zx);
    sound_end(zx);
    event_queue_end(zx);
}

namespace {

void make_due_mouse_moves(machine &zx, headless_state &h) {
    size_t made = 0;
    for (; made < h.mouse_moves.size() && h.mouse_moves[made].frame <= h.frames; made++) {
        const headless_state::mouse_move &m = h.mouse_moves[made];
        kempston_mouse_move(zx, m.right, m.down);
        kempston_mouse_buttons(zx, m.buttons);
    }
    h.mouse_moves.erase(h.mouse_moves.begin(), h.mouse_moves.begin() + static_cast<long>(made));
}

} // namespace

void headless_schedule_mouse_move(machine &zx, const headless_state::mouse_move &move) {
    headless_state &h = headless_of(zx);
    auto at = h.mouse_moves.begin();
    while (at != h.mouse_moves.end() && at->frame <= move.frame) ++at;
    h.mouse_moves.insert(at, move);
    make_due_mouse_moves(zx, h);
}

void headless_frame_end(machine &zx) {
    headless_state &h = headless_of(zx);
    h.frames++;
    make_due_mouse_moves(zx, h);
    if (h.draw_every > 0 && h.frames % h.draw_every == 0) display_update(zx);
}

run_end headless_run(machine &zx, uint32_t until) {
    const run_end end = machine_run(zx, until);
    if (end == run_end::frame_end) headless_frame_end(zx);
    return end;
}

void headless_run_frames(machine &zx, long frames) {
    for (long n = 0; n < frames; n++)
        while (headless_run(zx) != run_end::frame_end) {
        }
}
