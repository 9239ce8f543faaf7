#include "platform/png_file.h"

#include "platform/atomic_file.h"
#include "platform/regular_file.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

// The encoder's writes go through the atomic file, which keeps why one failed; the failure is
// reported by png_write, not printed by the library.
void write_to_file(png_structp png, png_bytep data, size_t length) {
    if (!static_cast<atomic_file *>(png_get_io_ptr(png))->write(data, length))
        png_error(png, "write failed");
}

void flush_nothing(png_structp) {}

[[noreturn]] void quiet_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

} // namespace

std::string png_write(const std::string &path, const rgb_image &image) {
    atomic_file out;
    if (std::string err = out.open(path); !err.empty()) return err;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return "out of memory";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return out.error() ? out.write_failure() : "PNG encoding failed";
    }
    png_set_write_fn(png, &out, write_to_file, flush_nothing);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; y++)
        png_write_row(
            png, const_cast<png_bytep>(&image.pixels[static_cast<size_t>(y) * image.width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.commit();
}

std::string png_read(const std::string &path, rgb_image &image) {
    std::string why;
    FILE *f = open_regular_stream(path, &why);
    if (!f) return "cannot open " + path + ": " + why;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return "out of memory";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return "not a readable PNG: " + path;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 0);
    for (int y = 0; y < image.height; y++)
        png_read_row(png, &image.pixels[static_cast<size_t>(y) * image.width * 3], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return "";
}
