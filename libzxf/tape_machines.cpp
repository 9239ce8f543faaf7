#include "libzxf/tape_machines.h"

#include "libzxf/machines.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// TZX computer ids by the machine they are (the TZX format's hardware list, computers).
struct computer_id {
    uint32_t id;
    int machine;
};
constexpr computer_id COMPUTER_IDS[] = {
    {0x00, LIBZXF_MACHINE_16K},      {0x01, LIBZXF_MACHINE_48K},   {0x02, LIBZXF_MACHINE_48K},
    {0x03, LIBZXF_MACHINE_128K},     {0x04, LIBZXF_MACHINE_PLUS2}, {0x05, LIBZXF_MACHINE_PLUS3},
    {0x08, LIBZXF_MACHINE_PENTAGON},
};

// How a text names a machine: a word of it, compared without case. A word ends where the next
// character is no letter or digit, so "128K" is not found in "1128K" nor "48K" in "48KB".
struct machine_word {
    const char *word;
    int machine;
};
constexpr machine_word MACHINE_WORDS[] = {
    {"16K", LIBZXF_MACHINE_16K},   {"48K", LIBZXF_MACHINE_48K},
    {"128K", LIBZXF_MACHINE_128K}, {"Spectrum 128", LIBZXF_MACHINE_128K},
    {"+2", LIBZXF_MACHINE_PLUS2},  {"+2A", LIBZXF_MACHINE_PLUS3},
    {"+3", LIBZXF_MACHINE_PLUS3},  {"Pentagon", LIBZXF_MACHINE_PENTAGON},
};

bool word_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Whether `text` holds `word` standing alone (not inside a longer word or number).
bool names_word(const char *text, const char *word) {
    const size_t n = std::strlen(word);
    for (const char *at = text; *at; at++) {
        if (strncasecmp(at, word, n) != 0) continue;
        const bool starts = at == text || !word_character(at[-1]) || !word_character(word[0]);
        const bool ends = !word_character(at[n]) || !word_character(word[n - 1]);
        // "+2" names the +2, but not the +2A: that is its own word.
        const bool longer = word[n - 1] == '2' && (at[n] == 'A' || at[n] == 'a');
        if (starts && ends && !longer) return true;
    }
    return false;
}

} // namespace

int tzx_computer_machine(uint32_t id) {
    for (const computer_id &c : COMPUTER_IDS)
        if (c.id == id) return c.machine;
    return -1;
}

std::vector<tape_machine_entry> tape_hardware_machines(const libzxf_tape &tape) {
    std::vector<tape_machine_entry> entries;
    for (const list_node *n = tape.blocks; n; n = n->next) {
        const libzxf_tape_block *b = tape_block_of(n);
        if (b->type != BLOCK_HARDWARE) continue;
        for (uint32_t i = 0; i < b->count; i++) {
            if (b->hw_types[i] != TZX_HARDWARE_COMPUTER || b->hw_values[i] > 3) continue;
            const int machine = tzx_computer_machine(b->hw_ids[i]);
            if (machine < 0) continue;
            entries.push_back({machine, static_cast<tzx_hardware_state>(b->hw_values[i])});
        }
    }
    return entries;
}

int tape_archive_machine(const libzxf_tape &tape) {
    int named = -1;
    for (const list_node *n = tape.blocks; n; n = n->next) {
        const libzxf_tape_block *b = tape_block_of(n);
        if (b->type != BLOCK_ARCHIVE_INFO) continue;
        for (uint32_t i = 0; i < b->count; i++) {
            if (!b->texts[i]) continue;
            for (const machine_word &w : MACHINE_WORDS) {
                if (!names_word(b->texts[i], w.word)) continue;
                if (named >= 0 && named != w.machine) return -1;
                named = w.machine;
            }
        }
    }
    return named;
}
