// A started core (48K model, free ROM) for tests, with helpers to run single instructions.
#pragma once

#include "core/headless_host.h"
#include "core/machine.h"
#include "core/spec48.h"
#include "core/z80.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(ram_pages, 0, sizeof ram_pages); // each test starts from a cold machine
        headless_reset();
        ASSERT_EQ(headless_core_start(), 0);
    }
    void TearDown() override { headless_core_stop(); }

    // Places bytes in memory through the machine's write path.
    static void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem_write(address++, b);
    }

    // Runs one step of the processor loop from pc and returns the T-states it took.
    static uint32_t step() {
        uint32_t saved_next = event_next_time;
        uint32_t before = tstates;
        event_next_time = tstates + 1;
        z80_run();
        event_next_time = saved_next;
        return tstates - before;
    }

    // Runs steps until pc reaches `end`; returns the T-states taken.
    static uint32_t run_to(uint16_t end, int limit = 100000) {
        uint32_t total = 0;
        while (z80.pc != end && limit-- > 0) total += step();
        return total;
    }
};
