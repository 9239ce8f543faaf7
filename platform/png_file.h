// PNG files of 8-bit RGB pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // row-major, 3 bytes a pixel
};

// Writes atomically (a temporary file beside the target, then a rename). Empty on success,
// else the reason.
std::string png_write(const std::string &path, const rgb_image &image);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped). Empty on success, else the reason.
std::string png_read(const std::string &path, rgb_image &image);
