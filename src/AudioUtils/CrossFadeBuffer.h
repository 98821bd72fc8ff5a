// CrossFadeBuffer: blends the stream a deck played before a change of buffer set into the new
// one over a short gain curve.
//
// The deck's render path writes the old and the new stream into the two FIFOs and calls mix()
// under the deck's scratch lock; it is used by the render thread only. The FIFOs are fixed
// (6 x the largest render slice, see kFifoFrames) and the curve is made once at set-up, so
// mix() never allocates.
#pragma once

#include <cstdint>
#include <memory>

#include "AudioUtils/FrameFifo.h"

class CrossFadeBuffer {
public:
    // Frames each stream FIFO holds: six times the largest render slice (4096 frames).
    static constexpr uint32_t kFifoFrames = 6 * 4096;

    enum CurveType { kLinear = 0, kLog = 1, kSqrt = 3, kSine = 4 };

    explicit CrossFadeBuffer(uint32_t channels = 2);
    CrossFadeBuffer(const CrossFadeBuffer&) = delete;
    CrossFadeBuffer& operator=(const CrossFadeBuffer&) = delete;

    // Replaces the gain table with `length` gains of the given type. Not on the render thread.
    void setupCurve(uint32_t length, int type);
    void freeCurve();

    // Writes n frames to destination: as many as both streams and the curve allow blended, the
    // rest copied from the new stream; frames neither stream can supply are zeroed. Answers n.
    uint32_t mix(short* destination, uint32_t n);

    // Starts a fade: offset 0 and both streams emptied.
    void restart();

    FrameFifo& buffIn() { return _mBuffIn; }    // the new stream
    FrameFifo& buffOut() { return _mBuffOut; }  // the old stream
    uint32_t currentOffset() const { return _mCurrentXFadeFrameOffset; }
    void setCurrentOffset(uint32_t frames) { _mCurrentXFadeFrameOffset = frames; }
    uint32_t curveLength() const { return _mXFadeCurveLength; }
    double gainAt(uint32_t i) const { return i < _mXFadeCurveLength ? _maXFadeCurve[i] : 1.0; }
    bool finished() const { return _mCurrentXFadeFrameOffset >= _mXFadeCurveLength; }

private:
    uint32_t _mChannels;
    FrameFifo _mBuffIn;
    FrameFifo _mBuffOut;
    uint32_t _mCurrentXFadeFrameOffset = 0;  // frames of the fade done
    std::unique_ptr<double[]> _maXFadeCurve;
    uint32_t _mXFadeCurveLength = 0;  // frames
};
