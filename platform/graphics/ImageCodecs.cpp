/*
 * Converts between PNG or JPEG bytes and premultiplied 0xAARRGGBB pixels. Decoding picks the
 * format from the leading bytes, checks the header's dimensions before making pixel buffers, then
 * premultiplies row by row into a vector that is moved into the Image. Encoding goes the other
 * way: PNG rows are un-premultiplied, JPEG rows are blended onto white. Both libraries report
 * fatal errors by a long jump to a setjmp in the function that called them, which releases the
 * library's structs and gives an empty result. State lives in each call's own locals, so calls
 * share nothing.
 */
#include "platform/graphics/ImageCodecs.h"

#include <png.h>
#include <zlib.h>
#include <setjmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "platform/foundation/Log.h"

namespace platform::codecs {

namespace {

// Rounds each channel to the nearest value: 200 at alpha 128 gives (200 * 128 + 127) / 255 = 100.
// Alpha 0 gives 0 whatever the colour, so colour hidden under full transparency is lost here.
inline uint32_t premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 255) return 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    if (a == 0) return 0;
    auto m = [a](uint8_t c) { return uint32_t((c * a + 127) / 255); };
    return (uint32_t(a) << 24) | (m(r) << 16) | (m(g) << 8) | m(b);
}

// Writes R, G, B, A as separate bytes, the order PNG stores, whatever the machine's byte order.
// The way back is not exact: 200 at alpha 128 was stored as 100 and returns as (100 * 255 + 64) /
// 128 = 199.
inline void unpremultiply(uint32_t p, uint8_t* out) {
    uint32_t a = p >> 24;
    if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    if (a == 255) {  // opaque: the colour as stored, without three divisions
        out[0] = uint8_t(p >> 16);
        out[1] = uint8_t(p >> 8);
        out[2] = uint8_t(p);
        out[3] = 255;
        return;
    }
    // The clamp matters for a channel larger than its alpha, which proper premultiplied data never
    // has: 200 at alpha 100 would give 510 and wrap in the byte.
    auto u = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
    out[0] = u((p >> 16) & 0xff);
    out[1] = u((p >> 8) & 0xff);
    out[2] = u(p & 0xff);
    out[3] = uint8_t(a);
}

// Cursor over the caller's bytes, which it does not own; offset never passes size, as pngReadFn
// checks before it advances.
struct PngReadSource {
    const uint8_t* bytes;
    size_t size;
    size_t offset;
};

void pngReadFn(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngReadSource*>(png_get_io_ptr(png));
    // Compared with what is left rather than as offset + length, so the sum cannot overflow.
    // png_error does not return, so the copy below is not reached on a short file.
    if (length > src->size - src->offset) png_error(png, "truncated PNG data");
    std::memcpy(out, src->bytes + src->offset, length);
    src->offset += length;
}

// libpng requires that an error handler never return. The jump lands in the setjmp branch of
// decodePNG or encodePNGRows.
void pngErrorFn(png_structp png, png_const_charp msg) {
    QV_DEBUG("png: %s", msg);
    png_longjmp(png, 1);
}
void pngWarningFn(png_structp, png_const_charp) {}

void pngWriteFn(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Data*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Empty but needed: given a null flush function, libpng falls back to its own, which treats the io
// pointer as a FILE.
void pngFlushFn(png_structp) {}

}  // namespace

// The size test comes first because png_sig_cmp reads eight bytes.
bool isPNG(const uint8_t* bytes, size_t size) { return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0; }

bool isJPEG(const uint8_t* bytes, size_t size) {
    return size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

ImagePtr decode(const uint8_t* bytes, size_t size, double scale) {
    // Written as !(scale > 0) so that NaN is refused along with zero and negative scales.
    if (!bytes || !(scale > 0)) return nullptr;
    if (isPNG(bytes, size)) return decodePNG(bytes, size, scale);
    if (isJPEG(bytes, size)) return decodeJPEG(bytes, size, scale);
    return nullptr;
}

ImagePtr decodePNG(const uint8_t* bytes, size_t size, double scale) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorFn, pngWarningFn);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    PngReadSource src{bytes, size, 0};
    // Declared before setjmp so that a longjmp leaves them in a defined state, and frees them as
    // the function returns: one made after setjmp is left by the jump with its memory (a damaged
    // interlaced PNG of millions of rows leaked a pointer for each).
    std::vector<uint8_t> rowBuf;
    std::vector<uint32_t> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_user_limits(png, kMaxPNGSide, kMaxPNGSide);
    png_set_read_fn(png, &src, pngReadFn);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // The product is taken in 64 bits so it cannot wrap. 4096 x 4096 is exactly the limit and
    // passes; 4097 x 4096 is refused. The side checks keep the casts to int at the end in range.
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu || uint64_t(w) * h > kMaxDecodedPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // From here every colour type is brought to 8-bit RGBA. The tests use the header's values,
    // which the requests do not alter: a 1-bit grey image with a transparent shade is widened to 8
    // bits, gains alpha, then becomes RGB. The filler adds an opaque alpha only where the row has
    // none.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    // Makes info describe the transformed rows, so the row size checked next is the one libpng
    // will write. It must follow all the transformation requests.
    png_read_update_info(png, info);
    // The row buffers below are sized at four bytes a pixel; a different layout would overrun them
    // or be misread.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    pixels.resize(size_t(w) * h);
    if (passes > 1) {
        // Interlaced images need every row at hand for each pass.
        rowBuf.resize(size_t(w) * 4 * h);
        rows.resize(h);
        // These pointers go into rowBuf's storage, so it must not be resized until the image is
        // read.
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = rowBuf.data() + size_t(y) * w * 4;
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < h; ++y) {
            const uint8_t* p = rows[y];
            uint32_t* out = &pixels[size_t(y) * w];
            for (png_uint_32 x = 0; x < w; ++x, p += 4) out[x] = premultiply(p[0], p[1], p[2], p[3]);
        }
    } else {
        rowBuf.resize(size_t(w) * 4);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, rowBuf.data(), nullptr);
            const uint8_t* p = rowBuf.data();
            uint32_t* out = &pixels[size_t(y) * w];
            for (png_uint_32 x = 0; x < w; ++x, p += 4) out[x] = premultiply(p[0], p[1], p[2], p[3]);
        }
    }
    // Reads the chunks after the pixels, so a file cut off before its end chunk still fails, even
    // with every row decoded.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return Image::create(int(w), int(h), scale, std::move(pixels));
}

// Holds one row and the compressed output at a time. The pointer rowOf answers is read before the
// next row is asked for, so the same scratch can serve every row.
std::optional<Data> encodePNGRows(int w, int h, const std::function<const uint32_t*(int y, uint32_t* scratch)>& rowOf,
                                  PNGEffort effort) {
    if (w <= 0 || h <= 0) return std::nullopt;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorFn, pngWarningFn);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    Data out;
    std::vector<uint8_t> row;
    std::vector<uint32_t> scratch;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_user_limits(png, kMaxPNGSide, kMaxPNGSide);
    png_set_write_fn(png, &out, pngWriteFn, pngFlushFn);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    if (effort == PNGEffort::Fast) {
        // A bar drawing's row differs from the one above in a few pixels: filtered against it,
        // it is almost all zeros, which run-length matching compresses at once (the default
        // search for repeats elsewhere and the trial of every filter on every row are most of
        // the encoding's time, and find little more in such an image).
        png_set_filter(png, 0, PNG_FILTER_UP);
        png_set_compression_strategy(png, Z_RLE);
    } else if (effort == PNGEffort::Quick) {
        // A picture's pixel predicted from its left, upper and upper-left neighbours leaves runs
        // of small values; matching runs only spares the search for repeats elsewhere, and one
        // filter the trial of all five on every row: those are most of Small's time, and for a
        // picture they find little more.
        png_set_filter(png, 0, PNG_FILTER_PAETH);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_write_info(png, info);
    row.resize(size_t(w) * 4);
    scratch.resize(size_t(w));
    for (int y = 0; y < h; ++y) {
        const uint32_t* line = rowOf(y, scratch.data());
        for (int x = 0; x < w; ++x) unpremultiply(line[x], &row[size_t(x) * 4]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<Data> encodePNG(const Image& image, PNGEffort effort) {
    const uint32_t* src = image.pixels();
    // A negative width would become a huge size_t; encodePNGRows refuses it before the lambda is
    // called.
    const size_t w = size_t(std::max(image.pixelWidth(), 0));
    return encodePNGRows(image.pixelWidth(), image.pixelHeight(),
                         [src, w](int y, uint32_t*) { return src + size_t(y) * w; }, effort);
}

namespace {

// mgr must stay the first member: libjpeg keeps a pointer to it, and jpegErrorExit casts that
// pointer back to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char msg[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, msg);
    QV_DEBUG("jpeg: %s", msg);
    longjmp(err->jump, 1);
}
void jpegOutputMessage(j_common_ptr) {}

}  // namespace

ImagePtr decodeJPEG(const uint8_t* bytes, size_t size, double scale) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    // The error manager is set before jpeg_create_decompress, which can itself fail and needs
    // somewhere to report.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegOutputMessage;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(bytes), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    // CMYK and other spaces come out as RGB only where libjpeg can convert them.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;
    else
        cinfo.out_color_space = JCS_RGB;
    // Refused from the header: a progressive picture's buffers are made at the start.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        uint64_t(cinfo.image_width) * cinfo.image_height > kMaxDecodedPixels) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled by jpeg_start_decompress, so they are
    // checked again here; the loop below handles three or four bytes a pixel.
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    const int comps = cinfo.output_components;
    if (w == 0 || h == 0 || uint64_t(w) * h > kMaxDecodedPixels || (comps != 3 && comps != 4)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    pixels.resize(size_t(w) * h);
    row.resize(size_t(w) * comps);
    while (cinfo.output_scanline < h) {
        JSAMPROW rp = row.data();
        // Taken before the read, which advances output_scanline.
        uint32_t y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &rp, 1) != 1) break;
        uint32_t* out = &pixels[size_t(y) * w];
        const uint8_t* p = row.data();
        for (uint32_t x = 0; x < w; ++x, p += comps) {
            if (comps == 3) {
                out[x] = premultiply(p[0], p[1], p[2], 255);
            } else {
                // Adobe writes inverted CMYK; libjpeg hands it back as stored.
                const bool inverted = cinfo.saw_Adobe_marker;
                // Brought to one convention where 255 means no ink, so each colour is its channel
                // dimmed by black: channel 255 with k 128 gives 255 * 128 / 255 = 128.
                uint32_t c = inverted ? p[0] : 255 - p[0], m = inverted ? p[1] : 255 - p[1];
                uint32_t yy = inverted ? p[2] : 255 - p[2], k = inverted ? p[3] : 255 - p[3];
                out[x] = premultiply(uint8_t(c * k / 255), uint8_t(m * k / 255), uint8_t(yy * k / 255), 255);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return Image::create(int(w), int(h), scale, std::move(pixels));
}

std::optional<Data> encodeJPEG(const Image& image, double quality) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    if (w <= 0 || h <= 0 || w > 65500 || h > 65500) return std::nullopt;
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegOutputMessage;
    // Null and zero make jpeg_mem_dest allocate the output itself; jpeg_destroy_compress does not
    // release it, so this function frees it.
    unsigned char* buffer = nullptr;
    unsigned long bufferSize = 0;
    std::vector<uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &bufferSize);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Comes after jpeg_set_defaults, which would reset the quality. 0.85 becomes 85 and 1.7 is
    // clamped to 100; TRUE keeps the quantisation tables within baseline's 8 bits.
    jpeg_set_quality(&cinfo, int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    row.resize(size_t(w) * 3);
    const uint32_t* src = image.pixels();
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint32_t* line = src + size_t(cinfo.next_scanline) * size_t(w);
        for (int x = 0; x < w; ++x) {
            // Black at alpha 128 has inv 127 and becomes grey 127; premultiplied white at that
            // alpha is 128 and comes back to 255.
            uint32_t p = line[x], inv = 255 - (p >> 24);
            // Premultiplied colour over white: c + (1 - a) * 255.
            row[size_t(x) * 3 + 0] = uint8_t(std::min<uint32_t>(255, ((p >> 16) & 0xff) + inv));
            row[size_t(x) * 3 + 1] = uint8_t(std::min<uint32_t>(255, ((p >> 8) & 0xff) + inv));
            row[size_t(x) * 3 + 2] = uint8_t(std::min<uint32_t>(255, (p & 0xff) + inv));
        }
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied only after jpeg_finish_compress, which flushes the last bytes and sets the final
    // buffer and size.
    Data out(buffer, buffer + bufferSize);
    free(buffer);
    return out;
}

}  // namespace platform::codecs
