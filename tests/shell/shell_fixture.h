// A ShellApp over the headless platform, with the core started as the shell starts it.
#pragma once

#include "core/display.h"
#include "core/keyboard.h"
#include "core/machine.h"
#include "core/sound.h"
#include "core/spec48.h"
#include "core/tape.h"
#include "core/z80.h"
#include "host/machine_files.h"
#include "platform/headless/headless_platform.h"
#include "platform/sqlite_settings.h"
#include "shell/app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

struct HeadlessShell {
    HeadlessSurface surface;
    HeadlessQueue queue;
    HeadlessClock clock;
    HeadlessWaveOut wave;
    SqliteSettings store;
    Platform platform;
    ShellApp app;

    HeadlessShell(int width, int height, const std::string &settings = ":memory:")
        : surface(width, height), store(settings), platform{surface, queue, clock, wave, store},
          app(platform) {
        clock.on_tick = [this] {
            if (clock.now_ms() % 20 == 0) wave.tick();
        };
    }

    // The core's start-up as ShellApp::run does it, without the loop.
    bool start_core() {
        std::memset(ram_pages, 0, sizeof ram_pages);
        settings_defaults();
        settings.kempston = 1;
        settings.traps_enabled = 1;
        tape_deck_init();
        display_init();
        event_queue_init();
        sound_init();
        keyboard_init();
        kempston_state = 0;
        z80_setup();
        return machine_list_init(machine_rom_files) == 0 && machine_start() == 0;
    }
    void stop_core() {
        tape_eject();
        machine_list_free();
        sound_end();
        event_queue_end();
    }
    uint16_t pixel(int c, int r) const { return surface.pixels()[r * surface.width() + c]; }
};
