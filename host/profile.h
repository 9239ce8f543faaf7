// The profile of a run: every instruction's address, how often it ran and its T-states, the
// part of them the ULA held the processor back (contention) counted apart, written as a
// callgrind profile with the symbols of a symbol file as its functions (callgrind_annotate
// and KCachegrind read it). vexil-run --profile and the desktop program's Debug > Profile.
#pragma once

#include "libzxf/symbols.h"

#include <cstdint>
#include <string>
#include <vector>

struct machine;

// The costs of one place in memory.
struct profile_costs {
    uint64_t instructions = 0; // instructions started there (a HALT's waiting steps count)
    uint64_t tstates = 0;
    uint64_t contended = 0; // of tstates, the ULA's waits
};

// A step's T-states without waits: what core/z80_cycles.h gives the instruction at the PC (or
// the interrupt acknowledge, or a HALT's waiting step), with its conditional part when the
// condition holds. `taken` is asked of a conditional instruction after it ran.
struct uncontended_step {
    int tstates = 0;
    int conditional = 0; // added when the condition held
    int cycles = 0;      // bus cycles (an I/O cycle as four): at most 6 waits each
    int condition = -1;  // how to tell: see profile.cpp
    bool acknowledge = false;
};

// What the step at the machine's PC takes without contention, read before it runs.
uncontended_step uncontended_of(machine &zx);

class instruction_profile {
  public:
    instruction_profile();
    // Called before and after each step that runs.
    void before(machine &zx);
    void after(machine &zx);
    // Writes the profile: empty on success, else why not. `symbols` may be null (functions
    // are then the regions of memory); `symbol_file` is the file they came from.
    std::string write(const std::string &path, const libzxf_symbols *symbols,
                      const std::string &symbol_file, const std::string &command) const;
    // The costs counted at an address (in the ROM or RAM paged there now).
    const profile_costs &at(machine &zx, uint16_t address) const;
    // The ULA's waits counted so far, everywhere.
    uint64_t contended() const { return contended_; }

  private:
    std::vector<profile_costs> costs_; // by place: see place_of
    uint32_t start_t_ = 0;
    uint32_t place_ = 0;
    uint16_t start_pc_ = 0;
    uint8_t start_b_ = 0, start_f_ = 0;
    bool paged_ = false; // the machine pages RAM at 0xC000
    uncontended_step step_{};
    uint64_t contended_ = 0;
};
