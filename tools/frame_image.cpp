#include "tools/frame_image.h"

#include "core/display.h"
#include "core/machine.h"
#include "core/ulaplus.h"
#include "host/headless_host.h"

#include <cstddef>

rgb_image frame_image(machine &zx, bool with_border) {
    rgb_image image;
    image.width = with_border ? HEADLESS_FRAME_WIDTH : PICTURE_WIDTH;
    image.height = with_border ? HEADLESS_FRAME_HEIGHT : PICTURE_HEIGHT;
    const int left = with_border ? 0 : DISPLAY_FRAME_X;
    const int top = with_border ? 0 : DISPLAY_FRAME_Y;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const uint8_t index = headless_of(zx).frame[top + y][left + x];
            const rgb888 c = display_colour_rgb(zx.ulaplus, index);
            uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    return image;
}

std::string write_screenshot(machine &zx, const std::string &path, bool with_border) {
    return png_write(path, frame_image(zx, with_border));
}
