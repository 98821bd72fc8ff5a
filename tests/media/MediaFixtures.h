// Audio fixtures for the music-library tests, made at run time with ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace mediatest {

inline std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A short sine tone with tags. ext decides the container: "mp3" (ID3v2.3, so non-ASCII texts are
// UTF-16), "m4a", "wav", "flac". cover: a PNG to embed as artwork (mp3/m4a), or "".
inline bool makeTone(const std::string& path, const std::string& title, const std::string& artist,
                     double seconds = 0.5, const std::string& cover = "") {
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                      std::to_string(seconds);
    if (!cover.empty()) cmd += " -i " + q(cover) + " -map 0 -map 1 -c:v copy -disposition:v attached_pic";
    if (!title.empty()) cmd += " -metadata title=" + q(title);
    if (!artist.empty()) cmd += " -metadata artist=" + q(artist);
    if (path.size() > 4 && path.substr(path.size() - 4) == ".mp3") cmd += " -id3v2_version 3";
    cmd += " " + q(path);
    return qvtest::runCommand(cmd) == 0;
}

inline bool makePng(const std::string& path) {
    return qvtest::runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=red:s=8x8:d=1 "
                              "-frames:v 1 " + q(path)) == 0;
}

#define REQUIRE_FFMPEG()                                              \
    do {                                                              \
        if (!qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg"; \
    } while (0)

}  // namespace mediatest
