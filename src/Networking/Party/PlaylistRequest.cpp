/*
 * Turns an XML document, fetched from a URL or handed in, into a list of tracks for a delegate.
 * Fetching and parsing happen on the calling thread; building the list and calling the delegate
 * happen on the main thread. The blocks queued there hold the request, so it lives until its
 * outcome is delivered even when the caller drops the returned pointer.
 */
#include "Networking/Party/PlaylistRequest.h"

#include "Networking/Party/GuestBackgroundThreads.h"
#include "Networking/Party/PartyServerNetService.h"
#include "platform/foundation/RunLoop.h"

std::shared_ptr<PlaylistRequest> PlaylistRequest::initWithUrlString(const std::string& url,
                                                                    std::shared_ptr<PlaylistRequestDelegate> andDelegate) {
    auto xml = XmlFile::initWithUrlString(url, &guestBackgroundRequestsCancelled());
    auto request = initWithXmlFile(xml, std::move(andDelegate));
    request->url_ = url;
    return request;
}

std::shared_ptr<PlaylistRequest> PlaylistRequest::initWithXmlFile(const XmlFilePtr& xml,
                                                                  std::shared_ptr<PlaylistRequestDelegate> andDelegate) {
    auto request = std::make_shared<PlaylistRequest>();
    request->delegate_ = std::move(andDelegate);
    if (xml->error()) {
        std::string text = xml->errorMessage();
        platform::performOnMainThread(
            [request, text] {
                if (auto d = request->delegate_) d->playlistRequest(*request, text);
            },
            false);
        return request;
    }
    // Parsed here; the outcome is handed to the main thread.
    xml->beginParsing();
    platform::performOnMainThread([request, xml] { request->onXmlPlaylistParsed(xml); }, false);
    return request;
}

void PlaylistRequest::onXmlPlaylistParsed(const XmlFilePtr& xml) {
    auto delegate = delegate_;
    if (!delegate) return;
    // A parsing error, an absent document and an absent root all end in the one error call below,
    // with a general text when the file gives none.
    XmlDocumentPtr doc = xml->error() ? nullptr : xml->responseDoc();
    XmlElementPtr root = doc ? doc->rootElement() : nullptr;
    if (!root) {
        delegate->playlistRequest(*this, xml->errorMessage().empty() ? std::string("Invalid DJ response")
                                                                     : xml->errorMessage());
        return;
    }
    receivedMediaItems_.clear();
    cutShort_ = false;
    for (const auto& child : root->children()) {
        if (child->name() != "mediaItem") continue;
        // Checked before the next track is read: exactly 5000 tracks leave cutShort_ false, and a
        // further mediaItem child sets it. Children that yield no track do not count.
        if (receivedMediaItems_.size() >= kMaxTracks) {
            cutShort_ = true;
            break;
        }
        if (MediaItemPtr item = mediaItem(*child)) {
            // The DJ's texts are shown in the guest's list: a sane length, like a guest's.
            std::string title = item->title(), artist = item->artist(), user = item->userName();
            PartyServerNetService::capPeerText(title);
            PartyServerNetService::capPeerText(artist);
            PartyServerNetService::capPeerText(user);
            // Capping only shortens a text, so comparing sizes is enough to tell whether it
            // changed.
            if (title.size() != item->title().size()) item->setTitle(title);
            if (artist.size() != item->artist().size()) item->setArtist(artist);
            if (user.size() != item->userName().size()) item->setUserName(user);
            receivedMediaItems_.push_back(item);
        }
    }
    // Reported only once the list is complete, so receivedMediaItems() already holds every
    // accepted track at the first call.
    for (const auto& item : receivedMediaItems_) delegate->playlistRequest(*this, item);
    delegate->playlistRequestLoaded(*this);
}
