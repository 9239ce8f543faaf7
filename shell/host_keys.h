// The PC keys that press Spectrum keys: each host key code (a Windows virtual-key code, as the
// desktop and the phone's full keyboard give them) with the one or two Spectrum keys it holds.
#pragma once

struct keyboard_host_key {
    int host_key;
    int key1; // a core/keyboard.h key code, or KEY_NONE
    int key2;
};

// Ends with a row of zeros.
extern const keyboard_host_key keyboard_host_table[];

// The row for a host key code, or null.
const keyboard_host_key *host_key_lookup(int host_key);
