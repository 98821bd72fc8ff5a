#include "AudioUtils/AudioProviderBase.h"

#include <cmath>

double AudioProviderBase::positionOfFrame(int64_t frame) {
    if (framesCount == 0) return 0.0;
    return double(frame) / double(framesCount);
}

int64_t AudioProviderBase::frameAtRelativePosition(double position) {
    int64_t f = int64_t(std::floor(double(framesCount) * position));
    // floor(count x (k / count)) can land one below k: answer the last frame whose position is
    // not beyond the given one, so that positions made by positionOfFrame() map back exactly.
    if (framesCount != 0 && positionOfFrame(f + 1) <= position) ++f;
    return f;
}

OSStatus AudioProviderBase::seekToRelativePosition(double position) {
    framesReadIndex = frameAtRelativePosition(position);
    return 0;
}
