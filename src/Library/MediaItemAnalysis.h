// MediaItemAnalysis: the analysis of a track's audio at import: the loudness overview with the
// tempo (one pass), and the spectral strip (a second pass) with its raw bitmap copy ".si.dat".
// These are the record's analysis operations; they take the record as their first argument
// because they live beside the audio reader, which the record's own files cannot reach.
//
// Threads: the passes run on an import's analysis thread (two may run at once, on different
// records); progress notifications go through Utils to the main thread and carry copies of the
// columns, so readers never share the pass's buffer. The bar image may be drawn on any thread.
// Loading, peeking at and releasing the strip take the record's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Library/AnalysisAudioProvider.h"
#include "Library/MediaItem.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

class MediaItemAnalysis {
public:
    // --- Loudness overview and tempo -------------------------------------------------------------
    // The pass: *ioNumPeaks columns asked for, *ioNumPeaks filled on return; intoData gets one
    // float per asked column (RMS / sqrt 2 / 32768); maxLoudness the largest RMS / sqrt 2, kept
    // as a float so that quiet tracks still scale. 0, the provider's read status, or -1 when
    // cancelled. Sets the record's bpm and posts "bpmCalculated" when a tempo is found.
    static int32_t analyzeAudioFile(MediaItem& item, AnalysisAudioProvider& provider, uint32_t* ioNumPeaks,
                                    std::vector<float>& intoData, float* maxLoudness);
    // ceil(scale x width) columns, the PNG at getLoudnessImageFilePathForScale(scale):
    // 0 done; the read status; -1 cancelled, nothing to draw, or the PNG not written.
    static int32_t createLoudnessImage(MediaItem& item, AnalysisAudioProvider& provider, platform::Size size,
                                       double scale);
    // The bar image: W x ceil(h x scale) pixels marked with the scale; columns past floor(W x
    // progress) transparent; a loudness scale of 0 or less draws no bars. None when W or the
    // height is 0.
    static platform::ImagePtr generateInProgressLoudnessImageForData(const std::vector<float>& data,
                                                                     uint32_t dataTotalWidth, double progress,
                                                                     platform::Size size, float scale,
                                                                     platform::Color color,
                                                                     double loudnessScale);
    // A detected tempo as stored: x.5 stays, anything else goes to the nearest whole number.
    static float roundedTempo(float bpm);

    // --- Spectral strip --------------------------------------------------------------------------
    // The pass: (T >> 9) + 1 columns of bin-1 strength per 512-frame block.
    static int32_t analyzeBassinAudio(AnalysisAudioProvider& provider, float cutoffFrequency, uint32_t* numPeaks,
                                      std::vector<float>& intoData, float* maxLoudness, MediaItem& processingDelegate);
    // The whole strip: pass, PNG (atomic), raw copy, "beatsImageCreated". NO on a failed or
    // cancelled pass or when the PNG or the raw copy cannot be written (hasSpectralImage stays).
    static bool createSpectralImage(MediaItem& item, AnalysisAudioProvider& provider);
    static platform::ImagePtr getSpectralPngImage(const MediaItem& item);
    // Writes ".si.dat" atomically from the PNG: rows top to bottom, bytes A, R, G, B
    // (premultiplied). NO when there is no PNG or the file cannot be written.
    static bool createSpectralImageBmpFile(const MediaItem& item);
    // The raw copy of an image at path, atomically; NO when it cannot be written.
    static bool writeImageBitmapFile(const platform::Image& image, const std::string& path);
    // The loaded strip, loaded on first use from ".si.dat" (remade from the PNG when it is
    // missing or not exactly width x height x 4 bytes); none when there is no usable strip.
    static platform::ImagePtr getSpectralImage(MediaItem& item);
    static platform::ImagePtr getSpectralImageIfLoaded(const MediaItem& item);
    static void releaseSpectralImage(MediaItem& item);

    static constexpr uint32_t kSpectralImageHeight = 70;  // pixels
};
