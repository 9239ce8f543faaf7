/*
 * Picks the model a tape should run on, from what the tape says of itself, then from the file's
 * last run, then from the caller's usual model. The available models travel as a bit mask, bit n
 * for row n of MODEL_ROWS, so the choice itself needs no machine. Each choice carries its reason,
 * from which a sentence for the user is made.
 */
#include "core/model_choice.h"

#include "core/machine.h"
#include "libzxf/tape_machines.h"

#include <vector>

namespace {

// The range test comes before the shift, so a negative or too large model number is simply not
// available: mask 0b101 has models 0 and 2.
bool has(uint32_t available, int model) {
    return model >= 0 && model < MODEL_COUNT && ((available >> model) & 1);
}

bool runs(tzx_hardware_state state) {
    return state != tzx_hardware_state::does_not_run;
}

// The first entry (in the tape's order) whose machine is an available model and whose state
// `wanted` takes, or -1.
int first_entry(const std::vector<tape_machine_entry> &entries, bool (*wanted)(tzx_hardware_state),
                uint32_t available) {
    for (const tape_machine_entry &e : entries) {
        const int model = model_of_libzxf_machine(e.machine);
        if (wanted(e.state) && has(available, model)) return model;
    }
    return -1;
}

// A model the tape does not mention counts as not excluded.
bool said_not_to_run(const std::vector<tape_machine_entry> &entries, int model) {
    for (const tape_machine_entry &e : entries)
        if (e.state == tzx_hardware_state::does_not_run &&
            model_of_libzxf_machine(e.machine) == model)
            return true;
    return false;
}

// Where a program that does not run on the usual model goes: the 128K first (most such tapes
// want its memory and sound), then the other models.
constexpr int FALLBACK_ORDER[] = {MODEL_128K, MODEL_PLUS2, MODEL_PENTAGON, MODEL_48K, MODEL_16K};

// Fills `c` only when it returns true. An entry that uses a machine's features beats an earlier
// one that merely runs: with 48K "runs" listed before 128K "uses", the 128K is chosen.
bool from_hardware(const libzxf_tape &tape, uint32_t available, int usual, model_choice &c) {
    const std::vector<tape_machine_entry> entries = tape_hardware_machines(tape);
    if (entries.empty()) return false;
    const auto uses = [](tzx_hardware_state s) { return s == tzx_hardware_state::uses_features; };
    if (int m = first_entry(entries, uses, available); m >= 0) {
        c = {m, model_reason::hardware_uses, -1};
        return true;
    }
    if (int m = first_entry(entries, runs, available); m >= 0) {
        c = {m, model_reason::hardware_runs, -1};
        return true;
    }
    // With no usable positive entry, the block matters only if it rules out the usual model;
    // otherwise the weaker sources decide.
    if (!said_not_to_run(entries, usual)) return false;
    for (int m : FALLBACK_ORDER) {
        if (has(available, m) && !said_not_to_run(entries, m)) {
            c = {m, model_reason::hardware_excludes, usual};
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t models_available(const machine &zx) {
    uint32_t available = 0;
    for (int i = 0; zx.models && i < zx.models->count; i++)
        available |= 1u << zx.models->list[i]->type;
    return available;
}

// `last_run` may be negative for none, as `has` turns it down. `usual` is returned without a check
// against `available`.
model_choice model_for_tape(const libzxf_tape &tape, uint32_t available, int last_run, int usual) {
    model_choice c;
    if (from_hardware(tape, available, usual, c)) return c;
    if (int m = model_of_libzxf_machine(tape_archive_machine(tape)); has(available, m))
        return {m, model_reason::archive, -1};
    if (has(available, last_run)) return {last_run, model_reason::last_run, -1};
    return {usual, model_reason::usual, -1};
}

// `c.excluded` indexes MODEL_ROWS only for hardware_excludes; with the other reasons set here it
// is -1.
std::string model_choice_text(const model_choice &c) {
    std::string text = std::string(MODEL_ROWS[c.model].name) + " \u2014 ";
    switch (c.reason) {
    case model_reason::usual: return text + "nothing in the file asks for another model";
    case model_reason::fixed: return text + "the Machine option names it";
    case model_reason::snapshot: return text + "the snapshot is of it";
    case model_reason::hardware_uses: return text + "the tape's hardware block asks for it";
    case model_reason::hardware_runs: return text + "the tape's hardware block says it runs on it";
    case model_reason::hardware_excludes:
        return text + "the tape's hardware block says it does not run on the " +
               MODEL_ROWS[c.excluded].name;
    case model_reason::archive: return text + "the tape's archive information names it";
    case model_reason::last_run: return text + "the last run of this file used it";
    }
    return text;
}
