// What the party tests share: a library in a fresh documents folder with a temporary base of
// its own (so "no temporary file left" can be checked), and a file reader.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "Library/LibraryServices.h"
#include "Library/Playlists.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"
#include "tests/LibraryStore/LibraryTestSupport.h"

namespace partytest {

using libtest::QuietServices;

inline std::string readText(const std::string& path) {
    auto d = platform::files::read(path);
    return d ? std::string(d->begin(), d->end()) : std::string("<missing>");
}

// A WAVE file whose samples are the given bytes and then 50 ms of silence (8-bit mono, 44100 Hz):
// any bytes make audio the DJ accepts, so a test can still tell one song's file from another's
// by its bytes.
inline std::string wavOf(std::string samples) {
    samples.append(2205, char(0x80));
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
        return s;
    };
    const uint32_t n = uint32_t(samples.size());
    return "RIFF" + le(36 + n, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(44100, 4) + le(44100, 4) +
           le(1, 2) + le(8, 2) + "data" + le(n, 4) + samples;
}

// The beginning of a PNG of width x height pixels (8-bit RGBA): its signature and header chunk,
// then the given bytes. Enough for what a package's image is checked by.
inline std::string pngOf(uint32_t width, uint32_t height, std::string rest, unsigned depth = 8) {
    auto be = [](uint32_t v) {
        std::string s;
        for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
        return s;
    };
    std::string ihdr = "IHDR" + be(width) + be(height) + char(depth) + char(6) + std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(0) + rest;
}

// Made in a fixture's SetUp and dropped in its TearDown.
class PartyLibrary {
public:
    qvtest::TempDir docs, work;
    PlaylistsPtr library;

    PartyLibrary() {
        const char* tmp = std::getenv("TMPDIR");
        oldTmp_ = tmp ? tmp : "";
        platform::files::createDirectory(work.file("tmp"), true, 0700);
        ::setenv("TMPDIR", work.file("tmp").c_str(), 1);
        platform::paths::setDocumentsFolder(docs.path());
        LibraryServices::setShared(std::make_shared<QuietServices>());
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
    }
    ~PartyLibrary() {
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runUntilIdle();
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
        LibraryServices::setShared(nullptr);
        if (oldTmp_.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    PartyLibrary(const PartyLibrary&) = delete;
    PartyLibrary& operator=(const PartyLibrary&) = delete;

private:
    std::string oldTmp_;
};

}  // namespace partytest
