// Records what a track download tells its listener, in order.
#pragma once

#include <string>
#include <vector>

#include "Networking/AudioFileProcessingListener.h"
#include "platform/foundation/Value.h"

namespace dltest {

// Keeps each callback's argument so a test can wait for ended() and then check what arrived; order
// is kept within one kind of call, not between kinds.
class ProcessingListener : public AudioFileProcessingListener {
public:
    void processingStep(const std::string& text) override { steps.push_back(text); }
    void progress(float value) override { progresses.push_back(value); }
    void failedWithError(const std::string& text) override { failures.push_back(text); }
    void finishedProcessing(const platform::Value& properties) override {
        finished = true;
        props = properties;
    }
    // A failure ends the download without setting finished, so check finished or failures to tell
    // which outcome came.
    bool ended() const { return finished || !failures.empty(); }
    std::vector<std::string> steps;
    std::vector<float> progresses;
    std::vector<std::string> failures;
    bool finished = false;
    // Default-constructed until finishedProcessing; a repeated call overwrites it.
    platform::Value props;
};

}  // namespace dltest
