// POKE files' trainers applied to the machine: each poke stores its byte in RAM, in the RAM
// bank it names whatever is paged in (the screen sees it when the bank is the one shown), or
// at its address as the memory is paged now when it names no bank.
#pragma once

#include "libzxf/pok.h"

#include <string>

struct machine;

// No value given for the pokes that ask for one.
constexpr int POKE_NO_ASKED_VALUE = -1;

// Writes the trainer's pokes; `asked` (0-255) is the value of those whose value the user gives.
// All or nothing: false, with the reason in `why` and nothing written, when a poke names a RAM
// bank the model does not have, or asks for a value and `asked` gives none.
bool pokes_apply(machine &zx, const libzxf_trainer &trainer, int asked, std::string &why);
