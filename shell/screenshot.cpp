// Print Screen: the Spectrum's frame as a PNG file in the program folder's Screenshots/.
#include "core/palette.h"
#include "core/ulaplus.h"
#include "host/machine_files.h"
#include "platform/platform.h"
#include "platform/png_file.h"
#include "shell/app.h"

#include <cstdio>

std::string ShellApp::save_screenshot() {
    const std::string folder = std::string(program_folder) + "/Screenshots";
    std::string error;
    if (!make_folders(folder, error)) {
        show_status("screenshot not saved: " + error);
        std::fprintf(stderr, "vexilmo: screenshot not saved: %s\n", error.c_str());
        return "";
    }
    const std::string path = unused_timed_path(folder + "/vexilmo-", ".png");
    screen_window->show_held_picture();
    rgb_image image;
    image.width = 320;
    image.height = 240;
    image.pixels.resize(320 * 240 * 3);
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            const rgb888 c = display_colour_rgb(zx.ulaplus, screen_window->frame_colours[y][x]);
            uint8_t *p = &image.pixels[(static_cast<size_t>(y) * 320 + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
    if (path.empty()) error = "no free name in " + folder;
    if (error.empty()) error = png_write(path, image);
    if (!error.empty()) {
        show_status("screenshot not saved: " + error);
        std::fprintf(stderr, "vexilmo: screenshot not saved: %s\n", error.c_str());
        return "";
    }
    show_status("screenshot saved as " + path);
    std::printf("vexilmo: screenshot saved as %s\n", path.c_str());
    return path;
}
