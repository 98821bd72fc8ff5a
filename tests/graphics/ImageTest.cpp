/*
 * Exercises images from raw pixels through cropping, stretching and scaling to PNG and JPEG files
 * and lookup by name. Most pictures come from a gradient whose colours encode each pixel's
 * position, so a probe shows which source pixel arrived. Python with PIL acts as an independent
 * reader and writer of files, and the tests that depend on it are skipped when python3 is absent.
 * Files go into temporary folders, while the lookup test also changes the global resources folder,
 * screen scale and name cache, and sets them back at its end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/foundation/Files.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodecs.h"
#include "tests/graphics/GraphicsTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using gtestutil::pixelNear;

namespace {

// A w x h image whose pixel (x, y) is opaque with red = x, green = y (mod 256), blue = 7.
ImagePtr gradientImage(int w, int h, double scale = 1) {
    // Widening w before the multiplication keeps the product out of int arithmetic, where a large
    // image could overflow.
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xff000000u | ((x & 0xff) << 16) | ((y & 0xff) << 8) | 7;
    return Image::create(w, h, scale, std::move(px));
}

// The script is wrapped in single quotes for the shell, so it must not contain one itself; the
// callers use double quotes for Python strings. A non-zero exit marks the test as failed but still
// returns the output, so the caller runs on.
std::string python(const std::string& script) {
    std::string out;
    int rc = qvtest::runCommand(qvtest::python() + " -c '" + script + "'", &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

}  // namespace

TEST(Image, CreateRefusesMismatchedSizes) {
    // A 2 x 2 image needs four pixels and gets three. The next two cases refuse a zero width and a
    // zero scale even though the pixel count agrees.
    EXPECT_EQ(Image::create(2, 2, 1, std::vector<uint32_t>(3)), nullptr);
    EXPECT_EQ(Image::create(0, 2, 1, {}), nullptr);
    EXPECT_EQ(Image::create(1, 1, 0, std::vector<uint32_t>(1)), nullptr);
    // The first two arguments are pixels: 4 x 2 pixels at scale 2 make 2 x 1 points.
    auto img = Image::createTransparent(4, 2, 2);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), Size(2, 1));
    EXPECT_FALSE(img->isStretchable());
}

TEST(Image, CropIsIntersectedWithTheImageAndCountsInPoints) {
    auto img = gradientImage(10, 10);
    // The rectangle spans 8 to 13 across and 7 to 12 down, but the image ends at 10, which leaves
    // 2 x 3 pixels. The first of them is source pixel (8, 7), hence red 8 and green 7.
    auto c = img->cropped(Rect(8, 7, 5, 5));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixelWidth(), 2);
    EXPECT_EQ(c->pixelHeight(), 3);
    EXPECT_TRUE(pixelNear(*c, 0, 0, 255, 8, 7, 7, 0));
    EXPECT_EQ(img->cropped(Rect(20, 20, 5, 5)), nullptr);
    EXPECT_EQ(img->cropped(Rect(-5, 0, 5, 5)), nullptr);  // only touches the left edge

    auto retina = gradientImage(10, 10, 2);  // 5 x 5 points
    // One point is two pixels here, so the crop starts at pixel (2, 2) and is 4 pixels wide. It
    // keeps the scale of its source.
    auto rc = retina->cropped(Rect(1, 1, 2, 2));
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->pixelWidth(), 4);
    EXPECT_EQ(rc->scale(), 2);
    EXPECT_TRUE(pixelNear(*rc, 0, 0, 255, 2, 2, 7, 0));
}

TEST(Image, StretchableCapsKeepTheirSize) {
    // Columns: two red, one green, two blue; the caps read back.
    std::vector<uint32_t> px;
    for (int y = 0; y < 3; ++y)
        for (uint32_t c : {0xffff0000u, 0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xff0000ffu}) px.push_back(c);
    // With a left cap of 2, the single column after it stretches and the remaining 5 - 2 - 1 = 2
    // columns form the right cap. Drawn 20 wide, that gives red at 0 and 1, green from 2 to 17 and
    // blue at 18 and 19.
    auto img = Image::create(5, 3, 1, px)->stretchableImage(2, 0);
    EXPECT_EQ(img->leftCapWidth(), 2);
    EXPECT_EQ(img->topCapHeight(), 0);
    auto ctx = Context::createBitmap(20, 3);
    // Without interpolation the colours do not blend at the cap borders, so the columns right
    // beside them can be probed.
    ctx->drawImage(Rect(0, 0, 20, 3), img, InterpolationQuality::None);
    auto out = ctx->makeImage();
    for (int x : {0, 1}) EXPECT_TRUE(pixelNear(*out, x, 1, 255, 255, 0, 0)) << x;
    for (int x : {2, 9, 17}) EXPECT_TRUE(pixelNear(*out, x, 1, 255, 0, 255, 0)) << x;
    for (int x : {18, 19}) EXPECT_TRUE(pixelNear(*out, x, 1, 255, 0, 0, 255)) << x;
}

TEST(Image, ScaledToSizeAndWithScale) {
    auto img = gradientImage(4, 2);
    // The size is in points and the second argument is the new scale, so 8 points become 16
    // pixels.
    auto s = img->scaledToSize(Size(8, 4), 2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pixelWidth(), 16);
    EXPECT_EQ(s->size(), Size(8, 4));
    // Changing the scale resamples nothing: the same 4 x 2 pixels now count as 2 x 1 points.
    auto w = img->withScale(2);
    EXPECT_EQ(w->size(), Size(2, 1));
    EXPECT_EQ(w->pixelVector(), img->pixelVector());
}

TEST(ImagePNG, WrittenFileIsReadByPIL) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    qvtest::TempDir dir;
    // Opaque colours, a fully transparent pixel and a half-transparent white (exact when
    // un-premultiplied).
    std::vector<uint32_t> px = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0x00000000u, 0x80808080u, 0xff102030u};
    auto img = Image::create(3, 2, 1, px);
    std::string path = dir.file("out.png");
    ASSERT_TRUE(img->writePNG(path));
    std::string out = python("from PIL import Image; im=Image.open(\"" + path +
                             "\"); print(im.size, im.mode); print(list(im.convert(\"RGBA\").getdata()))");
    EXPECT_EQ(out,
              "(3, 2) RGBA\n[(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (0, 0, 0, 0), "
              "(255, 255, 255, 128), (16, 32, 48, 255)]\n");
}

// Every effort writes the same pixels, each with its own row filter: Quick predicts each row by
// its neighbours (Paeth, filter 4), Fast by the row above (Up, filter 2); Small picks per row.
TEST(ImagePNG, EachEffortWritesTheSamePixelsWithItsOwnRowFilter) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    struct Case {
        codecs::PNGEffort effort;
        const char* name;
        const char* filters;  // the row filters of the gradient, "" for any
    };
    const Case cases[] = {{codecs::PNGEffort::Small, "Small", ""},
                          {codecs::PNGEffort::Quick, "Quick", "[4]"},
                          {codecs::PNGEffort::Fast, "Fast", "[2]"}};
    std::vector<uint32_t> px = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0x00000000u, 0x80808080u, 0xff102030u};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        // The small picture covers transparency and un-premultiplying; the opaque gradient gives
        // every pixel a distinct colour, so a misplaced one shows.
        const std::string small = dir.file("small.png"), gradient = dir.file("gradient.png");
        ASSERT_TRUE(Image::create(3, 2, 1, px)->writePNG(small, c.effort));
        ASSERT_TRUE(gradientImage(32, 32)->writePNG(gradient, c.effort));
        EXPECT_EQ(python("from PIL import Image; im=Image.open(\"" + small +
                         "\"); print(im.size, im.mode); print(list(im.convert(\"RGBA\").getdata()))"),
                  "(3, 2) RGBA\n[(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (0, 0, 0, 0), "
                  "(255, 255, 255, 128), (16, 32, 48, 255)]\n");
        EXPECT_EQ(python("from PIL import Image; im=Image.open(\"" + gradient +
                         "\").convert(\"RGBA\"); print(all(im.getpixel((x, y)) == (x, y, 7, 255) "
                         "for x in range(32) for y in range(32)))"),
                  "True\n");
        // Only efforts with one fixed filter go on. The script below starts at offset 8, past the
        // PNG signature, and steps over chunks of 12 bytes (length, type, CRC) plus their data,
        // joining the IDAT parts. Inflated, each row is a filter byte and 32 * 4 colour bytes, a
        // stride of 129, so the sorted set has a single entry when all rows share a filter.
        if (!*c.filters) continue;
        // The filter byte that begins each row of the inflated image data.
        EXPECT_EQ(python("import struct, zlib\nb = open(\"" + gradient +
                         "\", \"rb\").read()\nat, data = 8, b\"\"\nwhile at < len(b):\n"
                         "    n = struct.unpack(\">I\", b[at:at + 4])[0]\n"
                         "    if b[at + 4:at + 8] == b\"IDAT\": data += b[at + 8:at + 8 + n]\n"
                         "    at += 12 + n\nrows = zlib.decompress(data)\nstride = 1 + 32 * 4\n"
                         "print(sorted(set(rows[r * stride] for r in range(len(rows) // stride))))"),
                  std::string(c.filters) + "\n");
    }
}

TEST(ImagePNG, WriteIsAtomicAndFailureKeepsTheOldFile) {
    qvtest::TempDir dir;
    auto a = gradientImage(3, 3), b = gradientImage(5, 5);
    std::string path = dir.file("x.png");
    ASSERT_TRUE(a->writePNG(path));
    ASSERT_TRUE(b->writePNG(path));
    // Width 5 rather than 3 shows that the second write replaced the first file.
    EXPECT_EQ(Image::imageWithContentsOfFile(path)->pixelWidth(), 5);
    EXPECT_EQ(files::list(dir.path())->size(), 1u);  // no temporaries left
    // A missing parent folder makes the write fail, and the writer must not create that folder on
    // the way.
    EXPECT_FALSE(a->writePNG(dir.file("missing/folder/x.png")));
    EXPECT_FALSE(files::exists(dir.file("missing")));
}

TEST(ImagePNG, ReadsTheKindsOfPNGOthersWrite) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    qvtest::TempDir dir;
    const std::string d = dir.path();
    // Three kinds that are not plain RGBA: a palette with per-entry alpha, grey with alpha, and
    // 16-bit grey.
    python("from PIL import Image\n"
           "p=Image.new(\"P\",(2,1)); p.putpalette([255,0,0, 0,0,255]); p.putdata([0,1]); p.info[\"transparency\"]=bytes([255,0]); p.save(\"" + d + "/pal.png\", transparency=bytes([255,0]))\n"
           "g=Image.new(\"LA\",(2,1)); g.putdata([(200,255),(50,0)]); g.save(\"" + d + "/grey.png\")\n"
           "h=Image.new(\"I;16\",(1,1)); h.putdata([65535]); h.save(\"" + d + "/g16.png\")\n");
    auto pal = Image::imageWithContentsOfFile(d + "/pal.png");
    ASSERT_TRUE(pal);
    EXPECT_TRUE(pixelNear(*pal, 0, 0, 255, 255, 0, 0, 0));
    // Palette entry 1 is blue with alpha 0. Stored pixels are premultiplied, so its blue vanishes
    // and all four bytes are 0.
    EXPECT_TRUE(pixelNear(*pal, 1, 0, 0, 0, 0, 0, 0));
    auto grey = Image::imageWithContentsOfFile(d + "/grey.png");
    ASSERT_TRUE(grey);
    EXPECT_TRUE(pixelNear(*grey, 0, 0, 255, 200, 200, 200, 0));
    EXPECT_EQ(grey->alphaAt(1, 0), 0);
    auto g16 = Image::imageWithContentsOfFile(d + "/g16.png");
    ASSERT_TRUE(g16);
    // The 16-bit maximum 65535 comes out as the 8-bit maximum 255 in each colour, and a file
    // without alpha reads as opaque.
    EXPECT_TRUE(pixelNear(*g16, 0, 0, 255, 255, 255, 255, 0));
}

TEST(ImagePNG, BrokenOrHugeInputIsRefused) {
    auto bytes = *gradientImage(8, 8)->pngData();
    // Half of a valid file keeps its header intact, so the refusal has to come from the missing
    // rest.
    Data truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
    EXPECT_EQ(Image::imageWithData(truncated), nullptr);
    EXPECT_EQ(Image::imageWithData(Data{1, 2, 3, 4}), nullptr);
    EXPECT_EQ(Image::imageWithData(Data{}), nullptr);
    // A header that claims 1,000,000 x 1,000,000 pixels is refused before anything is allocated.
    Data huge = bytes;
    // PNG integers are big-endian: 1000000 is 0x000f4240 and is written as 00, 0f, 42, 40.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) huge[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // The 8-byte signature, 4-byte length and 4-byte type come first, so the width is at offset 16
    // and the height at 20.
    put32(16, 1000000), put32(20, 1000000);
    // Fix the header's CRC so that libpng gets as far as the size check.
    uint32_t crc = 0xffffffffu;
    // The CRC covers the chunk's type and its 13 data bytes, offsets 12 to 28, and is stored right
    // after them at 29. This is the bitwise reflected CRC-32; 0u - (crc & 1) is all ones when the
    // low bit is set, so the polynomial is applied only then.
    for (size_t i = 12; i < 29; ++i) {
        crc ^= huge[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    put32(29, crc ^ 0xffffffffu);
    EXPECT_EQ(Image::imageWithData(huge), nullptr);
}

TEST(ImagePNG, HundredThousandPixelWideStripRoundTrips) {
    const int w = 100000, h = 3;
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The transparent pixels shift by one column from row to row: x = 0, 3, 6 in row 0 and
            // x = 2, 5, 8 in row 1.
            uint32_t a = (x + y) % 3 == 0 ? 0 : 255;  // some transparent columns
            // A transparent pixel must be stored as 0 entirely, since a premultiplied colour under
            // alpha 0 would not survive the round trip. Dividing x by 400 keeps red within a byte:
            // 99999 / 400 = 249.
            px[size_t(y) * w + x] = a ? 0xff000000u | (uint32_t(x / 400) << 16) | (uint32_t(x % 256) << 8) | uint32_t(y) : 0;
        }
    auto img = Image::create(w, h, 1, px);
    auto bytes = img->pngData();
    ASSERT_TRUE(bytes);
    auto back = Image::imageWithData(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelWidth(), w);
    EXPECT_EQ(back->pixelHeight(), h);
    EXPECT_TRUE(back->pixelVector() == px);

    qvtest::TempDir dir;
    ASSERT_TRUE(img->writePNG(dir.file("strip.png")));
    if (qvtest::haveProgram("python3")) {
        std::string out = python("from PIL import Image; im=Image.open(\"" + dir.file("strip.png") +
                                 "\"); print(im.size, im.getpixel((99999,1)))");
        // At (99999, 1) the sum 100000 leaves 1 when divided by 3, so the pixel is opaque, with
        // red 99999 / 400 = 249, green 99999 % 256 = 159 and blue 1.
        EXPECT_EQ(out, "(100000, 3) (249, 159, 1, 255)\n");
    }

    // Drawn into a context in chunks the backend takes: column i of 800 samples source column
    // 125 i + 62, on both sides of the chunk seams (every 16384 source columns).
    auto ctx = Context::createBitmap(800, 1);
    // Each drawn column covers 100000 / 800 = 125 source columns, and its centre falls in the one
    // at offset 62.
    ctx->drawImage(Rect(0, 0, 800, 1), back, InterpolationQuality::None);
    auto drawn = ctx->makeImage();
    // Column 130 samples source 16312 and 131 samples 16437, on either side of the seam at 16384.
    // Column 262 samples 32812, just past 32768, and 655 samples 81937, just past 5 * 16384 =
    // 81920.
    for (int i : {0, 130, 131, 132, 262, 263, 655, 656, 799}) {
        int sx = 125 * i + 62;
        // This is the transparency rule of the source with y = 1. Column 0 samples 62, and 63
        // divides by 3, so it is clear; column 131 samples 16437 and is opaque with red 16437 /
        // 400 = 41.
        bool clear = (sx + 1) % 3 == 0;  // the middle source row is sampled
        EXPECT_EQ(drawn->alphaAt(i, 0), clear ? 0 : 255) << i;
        if (!clear) { EXPECT_EQ(int((drawn->pixelAt(i, 0) >> 16) & 0xff), sx / 400) << i; }
    }
}

TEST(ImageJPEG, ReadsAJPEGMadeByPIL) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    qvtest::TempDir dir;
    python("from PIL import Image; Image.new(\"RGB\",(16,8),(250,20,10)).save(\"" + dir.file("a.jpg") +
           "\", quality=95); Image.new(\"L\",(4,4),128).save(\"" + dir.file("g.jpg") + "\")");
    auto img = Image::imageWithContentsOfFile(dir.file("a.jpg"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixelWidth(), 16);
    EXPECT_EQ(img->pixelHeight(), 8);
    // JPEG is lossy, so even a flat colour gets a tolerance. It widens from 4 to 6 below, after a
    // second encoding has added its own error.
    EXPECT_TRUE(pixelNear(*img, 5, 5, 255, 250, 20, 10, 4));
    auto grey = Image::imageWithContentsOfFile(dir.file("g.jpg"));
    ASSERT_TRUE(grey);
    // A one-channel JPEG is expanded to equal red, green and blue with full alpha.
    EXPECT_TRUE(pixelNear(*grey, 1, 1, 255, 128, 128, 128, 3));
    auto data = img->jpegData(0.9);
    ASSERT_TRUE(data);
    auto again = Image::imageWithData(*data);
    ASSERT_TRUE(again);
    EXPECT_TRUE(pixelNear(*again, 5, 5, 255, 250, 20, 10, 6));
}

TEST(ImageResources, NamedLookupPrefers2xAtScale2AndFallsBackToPNG) {
    qvtest::TempDir dir;
    // The resources folder is global to the process, so the old value is kept for the end of the
    // test.
    std::string saved = paths::resourcesFolder();
    paths::setResourcesFolder(dir.path());
    // Without this, a name looked up by an earlier test could be answered from the cache instead
    // of the new folder.
    Image::clearNamedCache();
    // Each file has its own width, so the width alone tells which one a lookup picked.
    ASSERT_TRUE(gradientImage(4, 4)->writePNG(dir.file("knob.png")));
    ASSERT_TRUE(gradientImage(8, 8)->writePNG(dir.file("knob@2x.png")));
    ASSERT_TRUE(gradientImage(3, 3)->writePNG(dir.file("plain")));
    ASSERT_TRUE(gradientImage(5, 5)->writePNG(dir.file("only1x.png")));

    Image::setScreenScale(1);
    auto k1 = Image::imageNamed("knob");
    ASSERT_TRUE(k1);
    EXPECT_EQ(k1->pixelWidth(), 4);
    EXPECT_EQ(Image::imageNamed("knob.png")->pixelWidth(), 4);
    // This file has no extension on disk, so the name must also be tried exactly as given.
    EXPECT_EQ(Image::imageNamed("plain")->pixelWidth(), 3);
    EXPECT_EQ(Image::imageNamed("missing"), nullptr);
    EXPECT_EQ(Image::imageNamed(""), nullptr);
    ASSERT_TRUE(files::createDirectory(dir.file("sub")));
    ASSERT_TRUE(gradientImage(2, 2)->writePNG(dir.file("sub/icon.png")));
    EXPECT_EQ(Image::imageNamed("sub/icon")->pixelWidth(), 2);
    // The path would lead back to an existing knob.png, yet it is refused for its form; the
    // absolute path on the next line is refused too.
    EXPECT_EQ(Image::imageNamed("sub/../knob"), nullptr);  // never outside the resources folder
    EXPECT_EQ(Image::imageNamed(dir.file("knob.png")), nullptr);
    // The comparison is between pointers: a repeated lookup returns the same image object, not an
    // equal copy.
    EXPECT_EQ(Image::imageNamed("knob"), k1);  // cached

    Image::setScreenScale(2);
    // The 4-pixel image cached under this name at scale 1 must not be returned once the screen
    // scale is 2.
    auto k2 = Image::imageNamed("knob");
    ASSERT_TRUE(k2);
    EXPECT_EQ(k2->pixelWidth(), 8);
    EXPECT_EQ(k2->scale(), 2);
    // 8 pixels at scale 2 are 4 points, the same size as the plain file has at scale 1, so a
    // layout does not change with the screen.
    EXPECT_EQ(k2->size(), Size(4, 4));
    EXPECT_EQ(Image::imageNamed("knob.png")->scale(), 2);
    // With no @2x file the plain one is used and keeps scale 1, whatever the screen scale is.
    EXPECT_EQ(Image::imageNamed("only1x")->scale(), 1);
    EXPECT_EQ(Image::imageWithContentsOfFile(dir.file("knob@2x.png"))->scale(), 2);

    Image::setScreenScale(1);
    Image::clearNamedCache();
    paths::setResourcesFolder(saved);
}

// Picture files are read within bounds: a PNG (interlaced, 1-bit: a few kilobytes) or a
// progressive JPEG of more pixels than any picture the application makes is refused from its
// header, one at the bound is decoded; a FIFO is refused without a wait for a writer, and a link
// to /dev/zero without a read. A damaged interlaced PNG of millions of rows (cut in its pixels)
// is refused, and what its decoding had taken is freed (the leak checker ends the test otherwise).
TEST(ImageFiles, PicturesPastTheBoundAndFilesThatAreNoneAreRefused) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    qvtest::TempDir dir;
    std::string out;
    // The steps are chained with &&, so the first one that fails stops the rest and the assertion
    // prints its output.
    ASSERT_EQ(qvtest::runCommand("python3 '" QV_SOURCE_DIR "/tests/tools/huge_png.py' 4096 4096 '" + dir.file("edge.png") +
                                     "' && python3 '" QV_SOURCE_DIR "/tests/tools/huge_png.py' 4097 4096 '" +
                                     dir.file("past.png") + "' && python3 '" QV_SOURCE_DIR "/tests/tools/huge_png.py' 1 4000000 '" +
                                     dir.file("cut.png") + "' && mkfifo '" + dir.file("fifo.png") + "' && ln -s /dev/zero '" +
                                     dir.file("zero.png") + "'",
                                 &out),
              0)
        << out;
    // The JPEGs sit on the same two sizes as the PNGs. The last two lines of the script cut the
    // tall PNG to half its bytes.
    python("from PIL import Image\n"
           "Image.new(\"L\",(4096,4096)).save(\"" + dir.file("edge.jpg") + "\", progressive=True)\n"
           "Image.new(\"L\",(4097,4096)).save(\"" + dir.file("past.jpg") + "\", progressive=True)\n"
           "cut = open(\"" + dir.file("cut.png") + "\", \"rb\").read()\n"
           "open(\"" + dir.file("cut.png") + "\", \"wb\").write(cut[:len(cut) // 2])\n");
    // The file sizes above are tied to this limit, so a change to it must stop the test here. 4096
    // x 4096 is 16777216 pixels and 4097 x 4096 is one column more. The cut file has only 4000000
    // pixels, within the limit, so its refusal comes from the damage and not from its size.
    ASSERT_EQ(codecs::kMaxDecodedPixels, uint64_t(4096) * 4096);
    struct Case {
        const char* file;
        bool decoded;
    };
    const Case cases[] = {{"edge.png", true},  {"past.png", false}, {"edge.jpg", true},
                          {"past.jpg", false}, {"fifo.png", false}, {"zero.png", false},
                          {"cut.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto image = Image::imageWithContentsOfFile(dir.file(c.file));
        EXPECT_EQ(image != nullptr, c.decoded);
        if (image) { EXPECT_EQ(image->pixelWidth(), 4096); }
    }
}
