/*
 * Reads a track file through reader_, turning relative positions into frame numbers and passing
 * the reader's status codes on, with 0 for success.
 */
#include "Library/AnalysisFileProvider.h"

#include <cmath>

int32_t AnalysisFileProvider::open(const std::string& path, std::shared_ptr<AnalysisFileProvider>& provider,
                                   std::string* why) {
    auto p = std::make_shared<AnalysisFileProvider>();
    int32_t status = p->reader_.open(path);
    if (status != 0) {
        if (why) *why = p->reader_.error();
        provider.reset();
        return status;
    }
    provider = std::move(p);
    return 0;
}

int32_t AnalysisFileProvider::seekToRelativePosition(double position) {
    if (position < 0.0) position = 0.0;
    // Halfway through 1001 frames is 500.5, which rounds to frame 501; a negative position has
    // become frame 0.
    return reader_.seek(int64_t(std::llround(position * double(reader_.lengthFrames()))));
}

int32_t AnalysisFileProvider::readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) {
    return reader_.read(ioFrames, to16BitBuffer);
}
