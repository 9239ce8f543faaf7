/*
 * Turns PC key codes into Spectrum keys through one fixed table, which a linear search reads from
 * the top down to its closing row of zeros.
 */
#include "shell/host_keys.h"

#include "core/keyboard.h"

namespace {
// The Windows virtual-key codes among the host key codes.
enum {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40
};
} // namespace

// Letters are looked up by their capital, which is the virtual-key code, and give the small letter
// as the Spectrum key. The left arrow, 37, gives '5' with CAPS SHIFT. A row for a shift key alone
// has 0 as key1.
const keyboard_host_key keyboard_host_table[] = {
    {'1', '1', 0},
    {'2', '2', 0},
    {'3', '3', 0},
    {'4', '4', 0},
    {'5', '5', 0},
    {'6', '6', 0},
    {'7', '7', 0},
    {'8', '8', 0},
    {'9', '9', 0},
    {'0', '0', 0},
    {VK_BACK, '0', KEY_CAPS_SHIFT},
    {'Q', 'q', 0},
    {'W', 'w', 0},
    {'E', 'e', 0},
    {'R', 'r', 0},
    {'T', 't', 0},
    {'Y', 'y', 0},
    {'U', 'u', 0},
    {'I', 'i', 0},
    {'O', 'o', 0},
    {'P', 'p', 0},
    {'A', 'a', 0},
    {'S', 's', 0},
    {'D', 'd', 0},
    {'F', 'f', 0},
    {'G', 'g', 0},
    {'H', 'h', 0},
    {'J', 'j', 0},
    {'K', 'k', 0},
    {'L', 'l', 0},
    {VK_RETURN, KEY_ENTER, 0},
    {VK_SHIFT, 0, KEY_CAPS_SHIFT},
    {'Z', 'z', 0},
    {'X', 'x', 0},
    {'C', 'c', 0},
    {'V', 'v', 0},
    {'B', 'b', 0},
    {'N', 'n', 0},
    {'M', 'm', 0},
    {' ', ' ', 0},
    {VK_TAB, 0, KEY_SYMBOL_SHIFT},
    {VK_LEFT, '5', KEY_CAPS_SHIFT},
    {VK_DOWN, '6', KEY_CAPS_SHIFT},
    {VK_UP, '7', KEY_CAPS_SHIFT},
    {VK_RIGHT, '8', KEY_CAPS_SHIFT},
    {0, 0, 0},
};

// The loop ends at the first zero host_key, so a row put after the closing one would not be found.
const keyboard_host_key *host_key_lookup(int host_key) {
    if (host_key == 0) return nullptr;
    for (const keyboard_host_key *row = keyboard_host_table; row->host_key; row++)
        if (row->host_key == host_key) return row;
    return nullptr;
}
