// The model a file asks for, chosen when "Machine: automatic" is in force: a snapshot names its
// machine; a tape may say it in a TZX hardware information block (0x33) or in its archive
// information (0x32); else the model the last run of the same file used; else the usual model.
// Each choice keeps why it was made, for the person who sees it.
#pragma once

#include "core/models.h"
#include "libzxf/tape.h"

#include <cstdint>
#include <string>

struct machine;

// The Machine option's choice beside the models' rows: the model each file asks for.
constexpr int MACHINE_AUTOMATIC = MODEL_COUNT;

enum class model_reason {
    usual,             // nothing said otherwise: the usual model
    fixed,             // the Machine option names it
    snapshot,          // the snapshot's own machine
    hardware_uses,     // the hardware block says the program uses its features
    hardware_runs,     // the hardware block says the program runs on it
    hardware_excludes, // the hardware block says the program does not run on the usual model
    archive,           // the archive information names it
    last_run,          // the last run of the same file used it
};

struct model_choice {
    int model = MODEL_48K; // its row in MODEL_ROWS
    model_reason reason = model_reason::usual;
    int excluded = -1; // hardware_excludes: the model it does not run on
};

// The model whose row names the formats' machine (libzxf's id), or -1.
constexpr int model_of_libzxf_machine(int machine) {
    for (int type = 0; type < MODEL_COUNT; type++)
        if (MODEL_ROWS[type].libzxf_machine == machine) return type;
    return -1;
}

// Bit n: the machine has the model of row n in its model set.
uint32_t models_available(const machine &zx);

// The model for a tape, from what it says of itself, then `last_run` (a row, or -1 for none),
// then `usual`. From the hardware block: the first model available that the program uses the
// features of; else the first it runs on; else, when it does not run on `usual`, the first
// available model (in MODEL_ROWS' order of the 128K machines first) it is not said not to run
// on. The archive information counts only where it names one machine, and one available.
model_choice model_for_tape(const libzxf_tape &tape, uint32_t available, int last_run, int usual);

// "128K — the tape's hardware block asks for it".
std::string model_choice_text(const model_choice &choice);
