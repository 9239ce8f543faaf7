#include "shell/speed.h"

#include "core/machine.h"

#include <cstdio>
#include <cstring>

// --- Fast-forward ---

bool FastForward::frame_end(bool tape_waited) {
    const bool want = held || (tape_mode && tape_waited);
    const clock::time_point now = clock::now();
    if (active_) frames_++;
    if (want && !active_) {
        started_ = now;
        last_draw_ = now;
    } else if (!want && active_) {
        spent_ += now - started_;
    }
    active_ = want;
    return active_;
}

bool FastForward::draw_due() {
    const clock::time_point now = clock::now();
    if (now - last_draw_ < DRAW_EVERY) return false;
    last_draw_ = now;
    return true;
}

double FastForward::fast_seconds() const {
    clock::duration total = spent_;
    if (active_) total += clock::now() - started_;
    return std::chrono::duration<double>(total).count();
}

std::string FastForward::report() const {
    const double wall = fast_seconds();
    const double emulated = frames_ / 50.0;
    char line[160];
    std::snprintf(line, sizeof line,
                  "fast-forward: %ld frames (%.1f s of Spectrum time) in %.2f s, %.1fx real time",
                  frames_, emulated, wall, wall > 0 ? emulated / wall : 0.0);
    return line;
}

// --- Rewind ---

struct RewindBuffer::Entry {
    long frame = 0;
    machine copy; // its deck empty: the tape is the deck's of now
    tape_deck_position tape{};
};

RewindBuffer::RewindBuffer(machine &zx) : zx(zx), ring_(CAPACITY) {}

RewindBuffer::~RewindBuffer() = default;

size_t RewindBuffer::max_bytes() {
    return static_cast<size_t>(CAPACITY) * sizeof(Entry);
}

size_t RewindBuffer::bytes() const {
    return static_cast<size_t>(allocated_) * sizeof(Entry);
}

RewindBuffer::Entry &RewindBuffer::slot(int index) {
    std::unique_ptr<Entry> &e = ring_[static_cast<size_t>(index)];
    if (!e) {
        e = std::make_unique<Entry>();
        allocated_++;
    }
    return *e;
}

void RewindBuffer::capture(Entry &e) {
    e.copy = zx;
    // The copy holds no tape: an ejected tape's blocks are not kept alive by the ring.
    e.copy.deck = no_tape_;
    tape_position_save(zx, &e.tape);
    e.frame = frame_;
}

void RewindBuffer::restore(const Entry &e) {
    // What the program owns, not the Spectrum: kept as it is now.
    const machine_host host = zx.host;
    const settings_record settings = zx.settings;
    const keyboard_state keys = zx.keys;
    const machine_watch watch = zx.watch; // what the debugger watches
    const int sound_enabled = zx.sound.enabled, sound_started = zx.sound.started;
    const int sound_rate = zx.sound.rate, frame_samples = zx.sound.frame_samples;
    const tape_deck deck = zx.deck;

    zx = e.copy;

    zx.host = host;
    zx.settings = settings;
    std::memcpy(zx.keys.rows, keys.rows, sizeof keys.rows);
    zx.keys.kempston = keys.kempston;
    zx.keys.read_count = keys.read_count;
    zx.watch = watch;
    machine_map_memory(zx); // writes go through the watch check as the watches now say
    zx.sound.enabled = sound_enabled;
    zx.sound.started = sound_started;
    zx.sound.rate = sound_rate;
    zx.sound.frame_samples = frame_samples;
    zx.deck = deck;
    const bool same_tape = e.tape.serial == zx.deck.serial;
    // The deck's place on that tape, or a tape put in since at its start, stopped.
    if (tape_position_restore(zx, &e.tape) == 0 && same_tape) {
        // The pending edge as the copy had it among the events, in the same order.
        zx.events = e.copy.events;
    }
}

void RewindBuffer::frame_end() {
    frame_++;
    if (frame_ % INTERVAL_FRAMES != 0) return;
    int index;
    if (count_ == CAPACITY) {
        index = oldest_;
        oldest_ = (oldest_ + 1) % CAPACITY;
    } else {
        index = (oldest_ + count_) % CAPACITY;
        count_++;
    }
    capture(slot(index));
}

bool RewindBuffer::step_back() {
    // A copy of this very moment shows nothing new: the one before it is the step.
    while (count_ > 0 && ring_[static_cast<size_t>(newest())]->frame >= frame_) count_--;
    if (count_ == 0) return false;
    const Entry &e = *ring_[static_cast<size_t>(newest())];
    restore(e);
    frame_ = e.frame;
    count_--;
    return true;
}

void RewindBuffer::clear() {
    count_ = 0;
    oldest_ = 0;
}

// --- The shell's side ---

#include "core/display.h"
#include "core/recording.h"
#include "shell/app.h"

void ShellApp::rewind_step() {
    audio.set_muted(true);
    // A recording's frames follow one another: it rolls back to its bookmarks instead.
    if (zx.recording && (recording_playing(zx) || recording_recording(zx))) {
        show_status("No rewinding while a recording plays or is made (Delete rolls back)");
    } else if (rewind.step_back()) {
        // The frame the copy had drawn, as the television showed it then.
        screen_window->clear();
        display_repaint(zx);
        display_update(zx);
        screen_window->show_held_picture();
        if (!info_shown) platform.surface.present();
    }
    // A step every tenth of a second, listening to the keys meanwhile.
    constexpr uint32_t STEP_MS = 100;
    const uint32_t start = platform.clock.now_ms();
    while (rewind_held && !quit_requested && !paused && platform.clock.now_ms() - start < STEP_MS) {
        pump_messages();
        platform.clock.yield();
    }
    mark_frame_time();
    if (on_frame) on_frame();
}
