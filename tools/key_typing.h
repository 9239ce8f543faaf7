// Typing on the Spectrum keyboard from a line of key names, as the shell types: each key is
// held until the Spectrum has read its keyboard 40 times, then released until 40 more reads.
#pragma once

#include <string>
#include <vector>

using key_chord = std::vector<int>; // spectrum_key codes pressed together

// Key names separated by spaces: ENTER, SPACE, CS, SS, a chord such as SS+P, or letters and
// digits typed one by one. Empty on success, else what was wrong.
std::string parse_keys(const std::string &text, std::vector<key_chord> &chords);
// The spectrum_key code of one key name (ENTER, SPACE, CS, SS, a letter in either case or a
// digit), or 0 when it names none.
int key_code(const std::string &name);

// Runs the machine (through the headless host) until the keyboard was read 40 times or
// `limit_frames` frames passed; true when the reads came first.
bool run_until_keyboard_polled(long limit_frames);
bool type_chord(const key_chord &chord, long limit_frames);
