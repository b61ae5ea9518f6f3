// Writes the application icons as PNG files: make_icons <icons folder>.
#include <png.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app_icon.h"

namespace {

bool write_png(const std::string& path, const korvane::shell::Icon& icon) {
    // The deleter closes the file on every return path, and binary mode keeps Windows from
    // altering newline bytes in the PNG.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With null error handlers, libpng reports a failure by jumping back here, so setjmp must run
    // before the first write call. A null png leaves info null, which short-circuits before
    // png_jmpbuf could use it.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, icon.width, icon.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are tightly packed at four bytes per pixel: at width 32 a row takes 128 bytes, so row 2
    // starts at byte 256.
    for (int row = 0; row < icon.height; ++row)
        png_write_row(png, icon.rgba.data() + static_cast<size_t>(row) * icon.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <icons folder>\n");
        return 1;
    }
    const std::string folder = argv[1];
    const struct {
        const char* name;
        // Edge length in real pixels, so the @2x entry is 256, not 128.
        int size;
    } icons[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
    for (const auto& icon : icons) {
        const std::string path = folder + "/" + icon.name;
        // The first failure ends the run, leaving icons already written in place. The folder must
        // exist, since fopen does not create directories.
        if (!write_png(path, korvane::draw_app_icon(icon.size))) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
