// A WAVE file that WaveFileWriter left open (its process killed before the close): its header's
// sizes lag the frames written after the last patch, or it holds the header alone.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class WaveLeftOpen {
    Whole,     // the header's sizes are the file's already
    Repaired,  // the sizes were set to the whole frames the file holds
    NoAudio,   // the writer's header (or a part of it) and not one whole frame
    NotOurs,   // not a file of the writer's format: left as it is
    Failed,    // it could not be read or written (*error says why)
};

// Sets the RIFF and data sizes of the writer's canonical 44-byte header to the whole frames that
// follow it (a part of a frame at the end is cut off), as the writer's close would have. Touches
// only a regular file whose header is the writer's (16-bit stereo 44100 Hz PCM), sizes aside.
// *frames (when given) gets the frames the file holds.
WaveLeftOpen repairWaveLeftOpen(const std::string& path, uint64_t* frames = nullptr, std::string* error = nullptr);

}  // namespace platform
