// WAV files of 8-bit unsigned mono samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes atomically (as png_write does). Empty on success, else the reason.
std::string wav_write(const std::string &path, const std::vector<uint8_t> &samples, int rate);
