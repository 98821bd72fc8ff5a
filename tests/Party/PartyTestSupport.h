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
