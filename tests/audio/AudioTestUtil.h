// Fixture helpers for the audio tests: synthetic files made with sox/ffmpeg at run time, and
// the reference decode by the ffmpeg command-line tool.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace qvtest {

inline std::vector<int16_t> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | (uint16_t(uint8_t(bytes[2 * i + 1])) << 8));
    return out;
}

// The reference: ffmpeg's own decode to 16-bit stereo 44100 Hz. A mono source is decoded to
// mono and each sample duplicated (the engine duplicates mono; ffmpeg's -ac 2 would lower it 3 dB).
inline std::vector<int16_t> ffmpegReference(const std::string& file, const std::string& tmpDir, bool mono = false) {
    std::string raw = tmpDir + "/ref.raw";
    std::string cmd = "ffmpeg -v error -y -i '" + file + "' -f s16le -ar 44100 -ac " + (mono ? "1" : "2") + " '" +
                      raw + "'";
    std::string out;
    EXPECT_EQ(runCommand(cmd, &out), 0) << out;
    std::vector<int16_t> s = readRaw(raw);
    if (!mono) return s;
    std::vector<int16_t> st(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) st[2 * i] = st[2 * i + 1] = s[i];
    return st;
}

// Makes a file with sox from a synthesis expression; answers the path.
inline std::string makeWithSox(const TempDir& dir, const std::string& name, const std::string& format,
                               const std::string& synth) {
    std::string path = dir.file(name);
    std::string out;
    EXPECT_EQ(runCommand("sox -n " + format + " '" + path + "' " + synth, &out), 0) << out;
    return path;
}

inline double correlation(const int16_t* a, const int16_t* b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The longest run of consecutive samples of one channel of interleaved stereo pressed against a
// rail (32767 or -32768): a waveform clipped flat shows long runs.
inline int longestRunAtTheRails(const std::vector<int16_t>& s) {
    int longest = 0;
    for (size_t c = 0; c < 2; ++c) {
        int run = 0;
        for (size_t i = c; i < s.size(); i += 2) {
            run = (s[i] >= 32767 || s[i] <= -32768) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

}  // namespace qvtest
