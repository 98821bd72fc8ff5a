/*
 * Blends two queued streams by walking one gain table: the new stream reads it forwards, the old
 * one backwards. setupCurve() fills the table, restart() rewinds the offset and empties both
 * queues, and each mix() carries on from the offset the last one left.
 */
#include "AudioUtils/CrossFadeBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CrossFadeBuffer::CrossFadeBuffer(uint32_t channels)
    : _mChannels(channels), _mBuffIn(kFifoFrames), _mBuffOut(kFifoFrames) {}

void CrossFadeBuffer::freeCurve() {
    _maXFadeCurve.reset();
    _mXFadeCurveLength = 0;
}

// Gains start at 0 and stop short of 1: a linear curve of length 4 holds 0, 0.25, 0.5, 0.75.
// Length 0 leaves no table, so finished() is true at once.
void CrossFadeBuffer::setupCurve(uint32_t length, int type) {
    freeCurve();
    if (length == 0) return;
    _maXFadeCurve.reset(new double[length]);
    for (uint32_t i = 0; i < length; ++i) {
        double g = 0.0;
        // Skipping index 0 avoids log(0), and keeps length 1 from dividing by log(1) = 0.
        if (i != 0) {
            switch (type) {
            case kLog: g = std::log(double(i)) / std::log(double(length)); break;
            case kSqrt: g = std::sqrt(double(i)) / std::sqrt(double(length)); break;
            case kSine: g = std::sin(M_PI / 2.0 * double(i) / double(length)); break;
            default: g = double(i) / double(length); break;
            }
        }
        _maXFadeCurve[i] = g;
    }
    _mXFadeCurveLength = length;
}

void CrossFadeBuffer::restart() {
    _mCurrentXFadeFrameOffset = 0;
    _mBuffIn.clear();
    _mBuffOut.clear();
}

uint32_t CrossFadeBuffer::mix(short* destination, uint32_t n) {
    const uint32_t ch = FrameFifo::kChannels;
    uint32_t curveLeft = _mXFadeCurveLength > _mCurrentXFadeFrameOffset
                             ? _mXFadeCurveLength - _mCurrentXFadeFrameOffset : 0;
    uint32_t k = std::min({n, curveLeft, _mBuffIn.numFrames(), _mBuffOut.numFrames()});
    const short* in = _mBuffIn.ptrBegin();
    const short* out = _mBuffOut.ptrBegin();
    for (uint32_t f = 0; f < k; ++f) {
        double gNew = _maXFadeCurve[_mCurrentXFadeFrameOffset];
        // Mirrored index: in that table, offset 1 weighs new by 0.25 and old by 0.5.
        double gOld = _maXFadeCurve[_mXFadeCurveLength - 1 - _mCurrentXFadeFrameOffset];
        for (uint32_t c = 0; c < ch; ++c) {
            size_t i = size_t(f) * ch + c;
            double v = std::floor(double(out[i]) * gOld + double(in[i]) * gNew);
            destination[i] = short(std::clamp(v, -32768.0, 32767.0));
        }
        ++_mCurrentXFadeFrameOffset;
    }
    _mBuffOut.drop(k);
    // A dry old stream cannot advance the offset, so the fade is ended here; finished() would
    // otherwise stay false.
    if (k == 0 && _mBuffOut.isEmpty()) _mCurrentXFadeFrameOffset = _mXFadeCurveLength;
    if (k < n) {
        // The rest comes from the new stream unchanged; what it cannot supply is silence
        // rather than whatever the destination held before.
        uint32_t avail = _mBuffIn.numFrames() > k ? _mBuffIn.numFrames() - k : 0;
        // With n = 512, k = 200 and 300 new frames queued, 100 are copied and 212 zeroed.
        uint32_t copy = std::min(n - k, avail);
        std::memcpy(destination + size_t(k) * ch, in + size_t(k) * ch, size_t(copy) * ch * sizeof(short));
        std::memset(destination + size_t(k + copy) * ch, 0, size_t(n - k - copy) * ch * sizeof(short));
        _mBuffIn.drop(n);
    } else {
        _mBuffIn.drop(k);
    }
    return n;
}
