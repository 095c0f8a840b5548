// PNG encoding through libpng (Debian's libpng-dev); Windows uses its own image library
// (win32/win32_media.cpp).
#ifndef _WIN32

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "platform/errors.h"
#include "platform/portable/png_encoder.h"

namespace pellix::platform {

namespace {

// What the callbacks share with the encoder. libpng reports errors by longjmp, so the function
// that calls setjmp holds only this plain struct and raw pointers; C++ objects live in the caller.
struct Sink {
    std::vector<std::uint8_t>* out = nullptr;
    bool out_of_memory = false;
    char message[200] = {};
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        png_error(png, "out of memory");
    }
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    std::strncpy(sink->message, message ? message : "libpng error", sizeof sink->message - 1);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// 0 on success; the rows are RGBA, top-down.
int encode_rows(Sink* sink, png_uint_32 width, png_uint_32 height, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_error, on_warning);
    if (!png) return 1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 1;
    }
    png_set_write_fn(png, sink, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const Picture& picture) {
    if (!picture_is_valid(picture)) throw PlatformError("encode_png", 0, "the picture is empty or inconsistent");
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 4;
    std::vector<std::uint8_t> rgba(picture.bgra);
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = rgba.data() + y * row_bytes;

    std::vector<std::uint8_t> out;
    Sink sink;
    sink.out = &out;
    if (encode_rows(&sink, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                    rows.data()) != 0) {
        if (sink.out_of_memory) throw std::bad_alloc();
        throw PlatformError("encode_png", 0, std::string("libpng: ") + (sink.message[0] ? sink.message : "failed"));
    }
    return out;
}

}  // namespace pellix::platform

#endif  // _WIN32
