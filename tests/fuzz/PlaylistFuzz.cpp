// The readers of playlists that come from outside fed any bytes: the DJ's "Playlist" document as
// a party guest reads it (PlaylistRequest), the download service's list (NetworkPlaylist), and a
// track's XML description as a party package and the desktop transfer bring it (read from a file).
#include <cstdint>
#include <memory>
#include <string>

#include "Library/MediaItem.h"
#include "Networking/NetworkPlaylist.h"
#include "Networking/Party/PlaylistRequest.h"
#include "Networking/Party/ReceivedMediaItem.h"
#include "Support/XmlFile.h"
#include "platform/foundation/RunLoop.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

struct Guest : PlaylistRequestDelegate {
    size_t tracks = 0;
    bool ended = false;
    void playlistRequest(PlaylistRequest&, const std::string&) override { ended = true; }
    void playlistRequest(PlaylistRequest&, const MediaItemPtr& item) override { tracks += item ? 1 : 0; }
    void playlistRequestLoaded(PlaylistRequest&) override { ended = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        auto guest = std::make_shared<Guest>();
        auto request = PlaylistRequest::initWithXmlFile(XmlFile::initWithData(bytes), guest);
        for (int i = 0; i < 1000 && !guest->ended; ++i) platform::RunLoop::current().runUntilIdle();
        (void)request->receivedMediaItems().size();
    }
    {
        auto list = NetworkPlaylist::initWithPassCode("fuzz", std::nullopt, nullptr);
        list->parseReply(platform::Data(data, data + size));
        platform::RunLoop::current().runUntilIdle();
        (void)list->playlist().size();
    }
    {
        const std::string path = qvfuzz::inputFile(data, size);
        std::string error;
        (void)ReceivedMediaItem::parseMediaItemXml(path, &error);
        (void)MediaItem::readMediaItemXmlFile(path, &error);
    }
    return 0;
}
