/*
 * Walks the documents folder once and lets the platform's wave repair decide what state each mix
 * recording is in. Name and lock are checked first, so the repair only gets files that pass both.
 * Its verdict then selects between leaving the file, logging a repair, removing it or logging a
 * failure, and a failure on one file does not stop the rest.
 */
#include "Library/MixRecordingsLeft.h"

#include <string>

#include "Support/Utils.h"
#include "platform/audio/WaveLeftOpen.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

size_t repairMixRecordingsLeftByEndedRuns() {
    const std::string folder = platform::paths::documentsFolder();
    auto names = platform::files::list(folder);
    // A folder that cannot be listed counts as nothing mended.
    if (!names) return 0;
    size_t mended = 0;
    for (const std::string& name : *names) {
        if (!Utils::isMixRecordingFileName(name)) continue;
        const std::string path = platform::paths::append(folder, name);
        // A recording still being made (its writer holds the file's lock) is its writer's.
        if (platform::files::isBeingWritten(path)) continue;
        uint64_t frames = 0;
        std::string error;
        switch (platform::repairWaveLeftOpen(path, &frames, &error)) {
            case platform::WaveLeftOpen::Whole:
            case platform::WaveLeftOpen::NotOurs:
                break;
            case platform::WaveLeftOpen::Repaired:
                ++mended;
                // The frame count is turned into seconds at 44100 frames each: 441000 frames are
                // logged as 10.0 s.
                QV_WARN("mix recording %s was left unfinished by a run that ended without closing it; its header now "
                        "gives the %.1f s it holds",
                        path.c_str(), double(frames) / 44100.0);
                break;
            case platform::WaveLeftOpen::NoAudio:
                if (platform::files::remove(path)) {
                    // Counted only once the file is really gone; a failed removal is just logged.
                    ++mended;
                    QV_WARN("mix recording %s holds no audio (its run ended before any); removed", path.c_str());
                } else {
                    QV_WARN("mix recording %s holds no audio (its run ended before any) and cannot be removed",
                            path.c_str());
                }
                break;
            case platform::WaveLeftOpen::Failed:
                QV_WARN("mix recording %s was left unfinished by a run that ended without closing it and cannot be "
                        "repaired: %s",
                        path.c_str(), error.c_str());
                break;
        }
    }
    return mended;
}
