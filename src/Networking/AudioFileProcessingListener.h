// AudioFileProcessingListener: told how a track download goes, on the main thread, in the order
// the download sends (every call is queued). All optional.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

class AudioFileProcessingListener {
public:
    virtual ~AudioFileProcessingListener() = default;
    virtual void processingStep(const std::string& text) {}
    // 0.0 to 1.0, or -1 to hide the progress bar.
    virtual void progress(float value) {}
    virtual void failedWithError(const std::string& text) {}
    // The track's properties (a dictionary with text keys).
    virtual void finishedProcessing(const platform::Value& properties) {}
};
