#include "Library/MediaItem.h"
#include "Library/AnalysisAudioProvider.h"
#include "Library/AnalysisChunkRing.h"
#include "Library/AnalysisTee.h"
#include "Library/DetectedBeatGrid.h"
#include "Library/TempoDetector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "Library/LoudnessBar.h"
#include "Library/SpectrumAnalyzer.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageCodecs.h"

static_assert(std::is_same_v<soundtouch::SAMPLETYPE, float>, "the tempo detector is fed floats");

namespace {
constexpr double kInv32768 = 3.0517578125e-5;
constexpr float kInv32768f = 3.0517578125e-5f;  // 2^-15: s / 32768 is exact in a float
constexpr double kSqrt2 = 1.4142135;

platform::ObjectPtr objectOf(MediaItem& item) {
    try {
        return item.shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return nullptr;  // a record on the stack (tests) posts with no object
    }
}

platform::Value columnsData(const std::vector<float>& columns) {
    platform::Data bytes(columns.size() * sizeof(float));
    if (!columns.empty()) std::memcpy(bytes.data(), columns.data(), bytes.size());
    return platform::Value(std::move(bytes));
}

uint32_t premultiplied(const platform::Color& c, double coverage) {
    double a = std::clamp(c.a * coverage, 0.0, 1.0);
    auto chan = [&](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * a * 255.0)); };
    return (uint32_t(std::lround(a * 255.0)) << 24) | (chan(c.r) << 16) | (chan(c.g) << 8) | chan(c.b);
}

// Reads the width and height from a strip's PNG header without decoding the pixels: a regular
// file (a FIFO is never waited for) of no more pixels than a picture may have.
bool pngSize(const std::string& path, uint32_t* width, uint32_t* height) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    uint8_t head[24];
    struct stat st {};
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    ::close(fd);
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!read || std::memcmp(head, sig, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    *width = be32(head + 16);
    *height = be32(head + 20);
    return *width > 0 && *height > 0 && uint64_t(*width) * *height <= platform::codecs::kMaxDecodedPixels;
}
}  // namespace

// --- Loudness overview and tempo -------------------------------------------------------------------

float MediaItem::roundedTempo(float bpm) {
    float whole = std::trunc(bpm);
    if (std::fabs(bpm - whole) == 0.5f) return bpm;
    return std::round(bpm);
}

namespace {
// The tempo detector's thread for one loudness pass: feeds it every chunk of the ring (the
// detector's decimated input, which the reading thread makes) until the ring finishes or stops.
// Joined, with the ring stopped first, on every way out of the pass. The detector's correlations
// are the longest step of the import: this thread does nothing else (the decimation and the beat
// envelope are made by the reading thread, from the frames it has at hand).
class TempoThread {
public:
    TempoThread(TempoDetector& detector, AnalysisChunkRing& ring)
        : ring_(ring), thread_([&detector, &ring] {
              while (const auto* chunk = ring.next()) {
                  detector.inputDecimated(chunk->samples.get(), int(chunk->frameCount));
                  ring.release();
              }
          }) {}
    ~TempoThread() {
        if (!thread_.joinable()) return;
        ring_.stop();
        thread_.join();
    }
    // After the last chunk: waits until the detector has been fed all of them.
    void finish() {
        ring_.finish();
        thread_.join();
    }

private:
    AnalysisChunkRing& ring_;
    std::thread thread_;
};
}  // namespace

int32_t MediaItem::analyzeAudioFile(AnalysisAudioProvider& provider, uint32_t* ioNumPeaks,
                                            std::vector<float>& intoData, float* maxLoudness) {
    const uint32_t n = *ioNumPeaks;
    intoData.assign(n, 0.0f);
    auto detector = std::make_unique<TempoDetector>(2, 44100);
    int32_t status = provider.seekToRelativePosition(0.0);
    if (status != 0) return status;
    const int64_t total = provider.totalFrameCount();
    const uint32_t framesPerColumn = n == 0 || total <= 0 ? 0 : uint32_t(uint64_t(total) / n);
    float maximum = 0.0f;
    int64_t framesRead = 0;
    uint32_t column = 0;
    float lastProgress = 0.0f;
    std::vector<int16_t> frames(size_t(framesPerColumn) * 2);
    // A column's sum of squares is a whole number (each below 2^30); while it stays below 2^53
    // a double holds every partial sum exactly, and so does an integer: either gives the same
    // level. Columns of over 2^22 frames (95 s each) keep the double sum's own rounding.
    const bool exactSquares = framesPerColumn <= (1u << 22);
    const auto object = objectOf(*this);
    // This thread reads and measures, gathers the beat envelope and decimates the frames, as
    // floats, for the detector, which is fed them beside it (a chunk of the ring holds the
    // decimated samples of up to kChunkFrames frames; its frameCount counts those samples).
    AnalysisChunkRing ring;
    std::unique_ptr<float[]> floats(new float[size_t(AnalysisChunkRing::kChunkFrames) * 2]);
    // (A chunk's room, for frames it would hold, holds their decimated samples many times over.)
    if (detector->decimatedCapacity(int(AnalysisChunkRing::kChunkFrames)) > int(AnalysisChunkRing::kChunkFrames) * 2)
        return -1;
    BeatEnvelope envelope;
    TempoThread tempoThread(*detector, ring);
    for (;;) {
        uint32_t got = framesPerColumn;
        status = framesPerColumn ? provider.readAudioSampleFrames(&got, frames.data()) : 0;
        if (!framesPerColumn) got = 0;
        if (status != 0) return status;
        if (processingCanceled()) return -1;
        if (got > 0) {
            double sum = 0.0;
            for (uint32_t at = 0; at < got;) {
                AnalysisChunkRing::Chunk* chunk = ring.slotToFill();
                if (!chunk) return -1;  // the ring was stopped: no tempo can come of this pass
                const uint32_t take = std::min(AnalysisChunkRing::kChunkFrames, got - at);
                const int16_t* from = frames.data() + size_t(at) * 2;
                float* to = floats.get();
                if (exactSquares) {
                    // The same sum and floats as below, without a chain of double additions.
                    int64_t squares = 0;
                    for (uint32_t i = 0; i < 2 * take; ++i) {
                        const int32_t v = from[i];
                        squares += v * v;
                        to[i] = float(v) * kInv32768f;
                    }
                    sum += double(squares);
                } else {
                    for (uint32_t i = 0; i < 2 * take; ++i) {
                        double v = from[i];
                        sum += v * v;
                        to[i] = float(v * kInv32768);
                    }
                }
                chunk->frameCount = uint32_t(detector->decimate(to, int(take), chunk->samples.get()));
                ring.publish();
                envelope.add(from, take);
                at += take;
            }
            double level = std::sqrt(sum / double(2 * got)) / kSqrt2;
            intoData[column] = float(level * kInv32768);
            maximum = std::max(maximum, float(level));
            framesRead += got;
            column += 1;
        }
        if (framesRead >= total || got == 0 || column >= n) break;
        float progress = float(framesRead) / float(total);
        if (progress - lastProgress >= 0.05f) {
            platform::Value info = platform::Value::dict();
            info.set("value", double(progress));
            info.set("totalWidth", int64_t(n));
            info.set("data", columnsData(intoData));
            Utils::sendNotification("AudioAnalysisProgress", object, info);
            lastProgress = progress;
        }
    }
    provider.doneReading();
    tempoThread.finish();
    *ioNumPeaks = column;
    *maxLoudness = maximum;
    float tempo = detector->getBpm();
    if (tempo > 0.0f && std::isfinite(tempo)) writeDetectedBeatGrid(*this, *detector, &envelope, tempo, double(total) / 44100.0);
    detector.reset();
    if (tempo == 0.0f || !std::isfinite(tempo)) return 0;
    setBpm(roundedTempo(tempo));
    platform::Value info = platform::Value::dict();
    if (object) info.set("item", platform::Value(object));
    Utils::sendNotification("bpmCalculated", object, info);
    return 0;
}

namespace {
// The bars of a loudness image, column by column: from row firstFull down the full colour, the
// row above it the partial pixel (0: none). Columns past the data, past floor(width x progress)
// or without a bar have none.
struct Bars {
    int width, height;
    uint32_t full = 0;
    std::vector<int32_t> firstFull;
    std::vector<uint32_t> partial;

    Bars(const std::vector<float>& data, int w, int h, double progress, platform::Color color, double loudnessScale)
        : width(w), height(h), firstFull(size_t(w), h), partial(size_t(w), 0u) {
        double shown = std::floor(double(width) * std::clamp(progress, 0.0, 1.0));
        size_t count = std::min(data.size(), size_t(shown));
        // A silent track has a loudness scale of 0: nothing to draw, and no division by it.
        if (!(loudnessScale > 0.0 && std::isfinite(loudnessScale))) return;
        full = premultiplied(color, 1.0);
        for (size_t i = 0; i < count && i < size_t(width); ++i) {
            float bar = float(double(data[i]) * double(height) / loudnessScale);
            if (!(bar > 0.0f)) continue;
            bar = std::min(bar, float(height));
            double top = double(height) - double(bar);  // from the top edge
            int first = int(std::ceil(top - 1e-9));
            firstFull[i] = std::max(first, 0);
            double coverage = double(first) - top;  // of the pixel above the full ones
            if (first > 0 && coverage > 1e-6) partial[i] = premultiplied(color, coverage);
        }
    }
    // Row y's pixels.
    void row(int y, uint32_t* out) const {
        for (int x = 0; x < width; ++x) {
            const int32_t first = firstFull[size_t(x)];
            out[x] = y >= first ? full : y == first - 1 ? partial[size_t(x)] : 0u;
        }
    }
};

// The strip's columns for a track of total frames: a column per 512-frame block, at most
// kMaxSpectralColumns (then each spans several blocks).
struct StripColumns {
    uint64_t blocksPerColumn;
    uint32_t columns;
};
StripColumns stripColumnsFor(int64_t total) {
    const uint64_t blocks = (uint64_t(std::max<int64_t>(total, 0)) >> 9) + 1;
    const uint64_t blocksPerColumn = (blocks + MediaItem::kMaxSpectralColumns - 1) / MediaItem::kMaxSpectralColumns;
    return {blocksPerColumn, uint32_t((blocks + blocksPerColumn - 1) / blocksPerColumn)};
}
}  // namespace

platform::ImagePtr MediaItem::generateInProgressLoudnessImageForData(
    const std::vector<float>& data, uint32_t dataTotalWidth, double progress, platform::Size size, float scale,
    platform::Color color, double loudnessScale) {
    const int width = int(dataTotalWidth);
    const int height = int(std::ceil(size.height * double(scale)));
    if (width <= 0 || height <= 0) return nullptr;
    const Bars bars(data, width, height, progress, color, loudnessScale);
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) bars.row(y, pixels.data() + size_t(y) * size_t(width));
    return platform::Image::create(width, height, scale > 0.0f ? double(scale) : 1.0, std::move(pixels));
}

uint32_t MediaItem::loudnessImageColumns(platform::Size size, double scale) {
    return uint32_t(std::ceil(scale * size.width));
}

int32_t MediaItem::createLoudnessImage(AnalysisAudioProvider& provider, platform::Size size,
                                               double scale) {
    uint32_t columns = loudnessImageColumns(size, scale);
    std::vector<float> data;
    float maximum = 0.0f;
    int32_t status = analyzeAudioFile(provider, &columns, data, &maximum);
    if (status != 0) return status;
    auto image = generateInProgressLoudnessImageForData(data, columns, 1.0, size, float(scale),
                                                        LoudnessBar::loudnessImageColorForPlatform(),
                                                        double(maximum) * kInv32768);
    std::string path = getLoudnessImageFilePathForScale(scale);
    if (!image || path.empty()) return -1;
    auto png = platform::codecs::encodePNG(*image, platform::codecs::PNGEffort::Fast);
    if (!png || !platform::files::writeAtomically(path, *png)) return -1;
    setHasLoudnessImage(true);
    const auto object = objectOf(*this);
    platform::Value info = platform::Value::dict();
    if (object) info.set("item", platform::Value(object));
    Utils::sendNotification("loudnessImageCreated", object, info);
    return 0;
}

// --- Spectral strip ----------------------------------------------------------------------------------

int32_t MediaItem::analyzeBassinAudio(AnalysisAudioProvider& provider, float /*cutoffFrequency*/,
                                              uint32_t* numPeaks, std::vector<float>& intoData, float* maxLoudness,
                                              MediaItem& processingDelegate) {
    int32_t status = provider.seekToRelativePosition(0.0);
    if (status != 0) return status;
    const int64_t total = std::max<int64_t>(provider.totalFrameCount(), 0);
    const StripColumns layout = stripColumnsFor(total);
    const uint64_t blocksPerColumn = layout.blocksPerColumn;
    const uint32_t columns = layout.columns;
    uint64_t blockInColumn = 0;
    *numPeaks = columns;
    intoData.assign(columns, 0.0f);
    // The file is read many blocks at a time (a read is a system call) and measured block by
    // block: a reader gives every frame asked for until the file ends, so the blocks are the
    // same as read one by one, and a short read ends a block exactly where a read of one block
    // would have ended it.
    constexpr uint32_t kBlocksPerRead = 64;
    std::vector<int16_t> frames(size_t(SpectrumAnalyzer::kBlockSize) * kBlocksPerRead * 2);
    uint32_t held = 0, at = 0;  // frames read and not yet counted: [at, held)
    // The whole blocks of a read are measured together (several side by side), then counted one
    // by one as before; a last, short block is measured alone.
    std::vector<float> measured(kBlocksPerRead);
    uint32_t wholeBlocks = 0;
    SpectrumAnalyzer analyzer;
    *maxLoudness = std::numeric_limits<float>::min();
    int64_t framesRead = 0;
    uint32_t column = 0;
    double lastProgress = 0.0;
    const auto object = objectOf(processingDelegate);
    while (framesRead < total && column < columns) {
        if (at == held) {
            uint32_t got = SpectrumAnalyzer::kBlockSize * kBlocksPerRead;
            status = provider.readAudioSampleFrames(&got, frames.data());
            if (status != 0) return status;
            held = std::min(got, SpectrumAnalyzer::kBlockSize * kBlocksPerRead);
            at = 0;
            wholeBlocks = held / SpectrumAnalyzer::kBlockSize;
            SpectrumAnalyzer::measureWholeBlocks(frames.data(), wholeBlocks, measured.data());
        }
        const uint32_t got = std::min(SpectrumAnalyzer::kBlockSize, held - at);
        if (got == 0) break;
        const uint32_t index = at / SpectrumAnalyzer::kBlockSize;
        const int16_t* block = frames.data() + size_t(at) * 2;
        at += got;
        if (processingDelegate.processingCanceled()) return -1;
        // A block of zeros measures 0, which changes neither maximum (both are at least 0).
        float value;
        if (index < wholeBlocks) {
            value = measured[index];
        } else {
            analyzer.process(block, got);
            value = analyzer.peak() > 0.0f ? analyzer.bin1Magnitude() : 0.0f;
        }
        *maxLoudness = std::max(*maxLoudness, value);
        intoData[column] = std::max(intoData[column], value);
        framesRead += got;
        if (++blockInColumn == blocksPerColumn) {
            blockInColumn = 0;
            column += 1;
        }
        double progress = double(framesRead) / double(total);
        if (framesRead >= total || progress - lastProgress >= 0.05) {
            Utils::sendNotificationValue("SpectralImageCreationProgress", object, platform::Value(progress));
            lastProgress = progress;
        }
    }
    return 0;
}

bool MediaItem::createSpectralImage(AnalysisAudioProvider& provider) {
    uint32_t columns = 0;
    std::vector<float> data;
    float maximum = 0.0f;
    if (analyzeBassinAudio(provider, 300.0f, &columns, data, &maximum, *this) != 0) return false;
    std::string path = getSpectralPngImageFilePath();
    if (columns == 0 || path.empty()) {
        QV_WARN("spectral strip not written: %s", path.c_str());
        return false;
    }
    // The strip (the loudness bar's colour in every edition) is never held whole: its PNG and its
    // raw copy are made row by row from the bars, the pixels generateInProgressLoudnessImageForData
    // draws. A strip is megabytes, and first touching that much fresh memory costs a good part of
    // the pass's time.
    const int width = int(columns), height = int(kSpectralImageHeight);
    const Bars bars(data, width, height, 1.0, LoudnessBar::loudnessImageColorForPlatform(), maximum);
    // Encoding the PNG is the strip's longest step: the raw copy is written meanwhile. The copy is
    // a cache of the PNG's pixels: its reader checks its length and remakes it from the PNG, so
    // it is not waited onto the disk (megabytes, most of the analysis's disk time). The PNG is
    // then written atomically; without it the copy is taken back.
    std::optional<platform::Data> png;
    std::thread encoder([&] {
        try {
            png = platform::codecs::encodePNGRows(width, height, [&bars](int y, uint32_t* scratch) {
                bars.row(y, scratch);
                return static_cast<const uint32_t*>(scratch);
            }, platform::codecs::PNGEffort::Fast);
        } catch (const std::exception&) {
            png.reset();  // answered as a PNG that could not be made
        }
    });
    const std::string rawPath = trackFile(".si.dat");
    bool rawWritten = false;
    try {
        // Rows top to bottom, bytes A, R, G, B: imageBitmapBytes of the drawn strip.
        rawWritten = platform::files::writeReplacingInPieces(rawPath, [&bars, width, height](const platform::files::PieceSink& put) {
            std::vector<uint32_t> pixels(static_cast<size_t>(width));
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(width) * 4]);
            for (int y = 0; y < height; ++y) {
                bars.row(y, pixels.data());
                for (size_t i = 0; i < size_t(width); ++i) {
                    const uint32_t p = pixels[i];
                    bytes[4 * i] = uint8_t(p >> 24);
                    bytes[4 * i + 1] = uint8_t(p >> 16);
                    bytes[4 * i + 2] = uint8_t(p >> 8);
                    bytes[4 * i + 3] = uint8_t(p);
                }
                if (!put(bytes.get(), size_t(width) * 4)) return false;
            }
            return true;
        });
    } catch (...) {
        encoder.join();
        throw;
    }
    encoder.join();
    if (!png || !platform::files::writeAtomically(path, *png)) {
        if (rawWritten) platform::files::remove(rawPath);
        QV_WARN("spectral strip not written: %s", path.c_str());
        return false;
    }
    // The raw copy's path exists only for a record that has a strip.
    if (!rawWritten) return false;
    setHasSpectralImage(true);
    const auto object = objectOf(*this);
    platform::Value info = platform::Value::dict();
    if (object) info.set("item", platform::Value(object));
    Utils::sendNotification("beatsImageCreated", object, info);
    return true;
}

int32_t MediaItem::createLoudnessAndSpectralImages(AnalysisAudioProvider& provider, platform::Size size, double scale) {
    // One decoding feeds both passes: the strip's thread is handed the frames the loudness pass reads.
    AnalysisTee tee(provider);
    bool stripDone = false;
    std::thread strip([&] {
        stripDone = createSpectralImage(tee.follower());
        tee.closeFollower();
    });
    int32_t status = -1;
    try {
        status = createLoudnessImage(tee.lead(), size, scale);
    } catch (...) {
        // The strip's pass is ended (it waits for frames that would never come) before this goes on.
        tee.closeLead(false);
        strip.join();
        throw;
    }
    // (After a whole pass the lead has closed already, the rest of the file handed on.)
    tee.closeLead(false);
    strip.join();
    if (status != 0) return status;
    return stripDone ? 0 : -1;
}

platform::ImagePtr MediaItem::getSpectralPngImage() const {
    std::string path = getSpectralPngImageFilePath();
    if (path.empty() || !platform::files::exists(path)) return nullptr;
    return platform::Image::imageWithContentsOfFile(path);
}

bool MediaItem::createSpectralImageBmpFile() const {
    auto image = getSpectralPngImage();
    return image && writeImageBitmapFile(*image, getSpectralBpmImageFilePath());
}

platform::Data MediaItem::imageBitmapBytes(const platform::Image& image) {
    const size_t count = size_t(image.pixelWidth()) * size_t(image.pixelHeight());
    platform::Data bytes(count * 4);
    const uint32_t* px = image.pixels();
    for (size_t i = 0; i < count; ++i) {
        uint32_t p = px[i];
        bytes[4 * i] = uint8_t(p >> 24);
        bytes[4 * i + 1] = uint8_t(p >> 16);
        bytes[4 * i + 2] = uint8_t(p >> 8);
        bytes[4 * i + 3] = uint8_t(p);
    }
    return bytes;
}

bool MediaItem::writeImageBitmapFile(const platform::Image& image, const std::string& path) {
    if (path.empty()) return false;
    // The bytes of imageBitmapBytes, made and written a piece at a time: the copy is as large as
    // the image, and a buffer of that size costs more to make than the copy does.
    const size_t count = size_t(image.pixelWidth()) * size_t(image.pixelHeight());
    const uint32_t* px = image.pixels();
    return platform::files::writeReplacingInPieces(path, [count, px](const platform::files::PieceSink& put) {
        constexpr size_t kPiecePixels = 16384;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[kPiecePixels * 4]);
        for (size_t at = 0; at < count; at += kPiecePixels) {
            const size_t n = std::min(kPiecePixels, count - at);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t p = px[at + i];
                bytes[4 * i] = uint8_t(p >> 24);
                bytes[4 * i + 1] = uint8_t(p >> 16);
                bytes[4 * i + 2] = uint8_t(p >> 8);
                bytes[4 * i + 3] = uint8_t(p);
            }
            if (!put(bytes.get(), n * 4)) return false;
        }
        return true;
    });
}

platform::ImagePtr MediaItem::getSpectralImage() {
    std::lock_guard lock(monitor());
    if (auto loaded = spectralImage()) return loaded;
    uint32_t width = 0, height = 0;
    if (!pngSize(getSpectralPngImageFilePath(), &width, &height)) return nullptr;
    const uint64_t expected = uint64_t(width) * height * 4;
    const std::string datPath = getSpectralBpmImageFilePath();
    auto size = platform::files::size(datPath);
    if (!size || *size != expected) {
        // Missing, short or stale: remake it from the PNG, and never read a file of the wrong size.
        if (!createSpectralImageBmpFile()) return nullptr;
        size = platform::files::size(datPath);
        if (!size || *size != expected) return nullptr;
    }
    auto bytes = platform::files::readBounded(datPath, size_t(expected));
    if (!bytes || bytes->size() != expected) return nullptr;
    std::vector<uint32_t> pixels(size_t(width) * height);
    const uint8_t* b = bytes->data();
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 | uint32_t(b[4 * i + 2]) << 8 | b[4 * i + 3];
    bytes.reset();
    auto image = platform::Image::create(int(width), int(height), 1.0, std::move(pixels));
    setSpectralImage(image);
    return image;
}

platform::ImagePtr MediaItem::getSpectralImageIfLoaded() const {
    std::lock_guard lock(monitor());
    return spectralImage();
}

void MediaItem::releaseSpectralImage() {
    std::lock_guard lock(monitor());
    setSpectralImage(nullptr);
}
