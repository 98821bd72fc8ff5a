// The audio a user may bring, codec by codec, container by container and layout by layout: ALAC
// (mono and stereo, 16 and 24 bit, in .m4a, .caf and under the ".alac" name), AAC in 5.1, Opus in
// .caf and PCM of every sample layout FFmpeg writes. Each fixture is a tone the test makes with
// ffmpeg.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace qvtest {

struct CodecFixture {
    const char* file;     // its name: the container comes from its extension unless the options say
    const char* options;  // ffmpeg's output options
};

inline const std::vector<CodecFixture>& codecTable() {
    static const std::vector<CodecFixture> table = {
        {"alac-16-mono.m4a", "-ac 1 -c:a alac"},
        {"alac-16-stereo.m4a", "-ac 2 -c:a alac"},
        {"alac-24-mono.m4a", "-ac 1 -c:a alac -sample_fmt s32p"},
        {"alac-24-stereo.m4a", "-ac 2 -c:a alac -sample_fmt s32p"},
        {"alac-16-mono.caf", "-ac 1 -c:a alac"},
        {"alac-16-stereo.caf", "-ac 2 -c:a alac"},
        {"alac-24-mono.caf", "-ac 1 -c:a alac -sample_fmt s32p"},
        {"alac-24-stereo.caf", "-ac 2 -c:a alac -sample_fmt s32p"},
        {"alac-16-stereo.alac", "-ac 2 -c:a alac -f ipod"},
        {"aac-5.1.m4a", "-ac 6 -c:a aac"},
        {"opus-stereo.caf", "-ac 2 -c:a libopus"},
        {"pcm-s16-mono.wav", "-ac 1 -c:a pcm_s16le"},
        {"pcm-u8-stereo.wav", "-ac 2 -c:a pcm_u8"},
        {"pcm-s24-stereo.wav", "-ac 2 -c:a pcm_s24le"},
        {"pcm-s32-48k-stereo.wav", "-ac 2 -ar 48000 -c:a pcm_s32le"},
        {"pcm-f32-stereo.wav", "-ac 2 -c:a pcm_f32le"},
        {"pcm-s16-5.1.wav", "-ac 6 -c:a pcm_s16le"},
        {"pcm-s24be-stereo.aiff", "-ac 2 -c:a pcm_s24be"},
        {"pcm-s16-stereo.caf", "-ac 2 -c:a pcm_s16le"},
        {"pcm-f32be-stereo.caf", "-ac 2 -c:a pcm_f32be"},
    };
    return table;
}

// Writes the fixture into folder: a tone of hz, seconds long. Answers ffmpeg's exit status; *out
// gets what it said.
inline int makeCodecFixture(const std::string& folder, const CodecFixture& f, int hz, int seconds, std::string* out) {
    return runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                          ":duration=" + std::to_string(seconds) + "' " + f.options + " '" + folder + "/" + f.file +
                          "' 2>&1",
                      out);
}

}  // namespace qvtest
