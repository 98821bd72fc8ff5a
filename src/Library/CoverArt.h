// CoverArt: finds cover images for an artist and a title at the outside music database (the
// cover-art service, which answers in XML over HTTP), in three steps: a release search, the
// images of every release found (ReleaseImages, all at once), then the artist's images
// (ArtistImages). Each step collects full-size image addresses and parallel preview addresses;
// the owner is told coverArtParsingDone once, when every step is over, whatever failed.
//
// The service's base address and key are settings (UserData::coverArtServiceBaseUrl and
// UserData::coverArtServiceKey), not part of this logic.
//
// Input from outside is kept in its place: release ids become one escaped path segment, and only
// http(s) addresses are taken as images, so a reply cannot point a later download at a local
// file or another scheme. A search reply that is not well-formed ends the lookup with no images.
//
// Threads: main thread only; the downloads report there and each reply is read there.
//
// Lifetime: each query object lives until it has reported (its parser keeps it), the CoverArt
// until its owner lets it go. The owner is held weakly, and cancel() drops it outright: a lookup
// whose chooser has gone away finishes quietly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/XmlParser.h"
#include "platform/foundation/Object.h"

using UrlList = std::vector<std::string>;

class ReleaseImagesEvents {
public:
    virtual ~ReleaseImagesEvents() = default;
    // Both lists absent when nothing was found or the reply failed.
    virtual void releaseImagesParsingDone(const std::optional<UrlList>& images,
                                          const std::optional<UrlList>& previewImages) = 0;
};

class ArtistImagesEvents {
public:
    virtual ~ArtistImagesEvents() = default;
    virtual void ArtistImagesParsingDone(const std::optional<UrlList>& images,
                                         const std::optional<UrlList>& previewImages) = 0;
};

class CoverArtEvents {
public:
    virtual ~CoverArtEvents() = default;
    virtual void coverArtParsingDone() = 0;
};

// The query addresses and the text rules the three queries share.
namespace coverart {
// Percent-escapes of the UTF-8 bytes; only letters, digits and "-._~" stay as they are.
std::string escape(const std::string& text);
// YES for an absolute "http://" or "https://" address (scheme in any case) with a host.
bool isWebAddress(const std::string& address);
// A release id as one path segment: escaped; none when empty, "." or "..".
std::optional<std::string> releaseIdSegment(const std::string& id);
std::string searchUrl(const std::string& artist, const std::string& title);
std::string releaseUrl(const std::string& releaseSegment);
std::string artistUrl(const std::string& artist);
}  // namespace coverart

class ReleaseImages : public platform::Object,
                      public XmlParsingEvents {
public:
    static std::shared_ptr<ReleaseImages> init(std::string releaseId, std::shared_ptr<ReleaseImagesEvents> delegate);
    std::string className() const override { return "ReleaseImages"; }
    void getImageUrls();

    bool xmlElementStart(const std::string& elementName, const std::map<std::string, std::string>& attributes) override;
    bool xmlElementEnd(const std::string& elementName, const std::string& innerText) override;
    void xmlParsingDone() override { reportNothing(); }
    void xmlParsingError() override { reportNothing(); }
    void xmlFileDownloadFailed(const std::string&) override { reportNothing(); }

    const std::string& strDiscogsId() const { return strDiscogsId_; }

private:
    std::shared_ptr<ReleaseImages> self() { return std::static_pointer_cast<ReleaseImages>(shared_from_this()); }
    void report(const std::optional<UrlList>& images, const std::optional<UrlList>& previews);
    void reportNothing() { report(std::nullopt, std::nullopt); }

    std::string strDiscogsId_;
    XmlParserPtr parser;
    std::shared_ptr<ReleaseImagesEvents> delegate;  // until reported
    std::string primaryImageUrl;
    std::string primaryPreviewUrl;
    UrlList secondaryImageUrls;
    UrlList secondaryPreviewUrls;
};

class ArtistImages : public platform::Object,
                     public XmlParsingEvents {
public:
    static std::shared_ptr<ArtistImages> init(std::string artistName, std::shared_ptr<ArtistImagesEvents> delegate);
    std::string className() const override { return "ArtistImages"; }
    void getImageUrls();

    bool xmlElementStart(const std::string& elementName, const std::map<std::string, std::string>& attributes) override;
    bool xmlElementEnd(const std::string& elementName, const std::string& innerText) override;
    void xmlParsingDone() override { report(); }
    void xmlParsingError() override { report(); }
    void xmlFileDownloadFailed(const std::string&) override { report(); }

private:
    std::shared_ptr<ArtistImages> self() { return std::static_pointer_cast<ArtistImages>(shared_from_this()); }
    void report();

    std::string artistName;
    UrlList arrArtistImagesUrls;
    UrlList arrArtistPreviewUrls;
    std::shared_ptr<ArtistImagesEvents> delegate;  // until reported
    XmlParserPtr parser;
};

class CoverArt : public platform::Object,
                 public XmlParsingEvents,
                 public ReleaseImagesEvents,
                 public ArtistImagesEvents {
public:
    static std::shared_ptr<CoverArt> init(std::string artist, std::string title, std::weak_ptr<CoverArtEvents> delegate);
    std::string className() const override { return "CoverArt"; }

    // Starts the release search; answers YES.
    bool searchForImages();
    // The owner is not told anything any more (it is going away).
    void cancel() { delegate.reset(); }
    bool finished() const { return finished_; }

    const UrlList& arrTitleImages() const { return arrTitleImages_; }
    const UrlList& arrArtistImages() const { return arrArtistImages_; }
    const UrlList& arrTitlePreviewImages() const { return arrTitlePreviewImages_; }
    const UrlList& arrArtistPreviewImages() const { return arrArtistPreviewImages_; }

    // The release search's reply.
    bool xmlElementStart(const std::string&, const std::map<std::string, std::string>&) override { return true; }
    bool xmlElementEnd(const std::string& elementName, const std::string& innerText) override;
    void xmlParsingDone() override;
    void xmlParsingError() override { finish(); }
    void xmlFileDownloadFailed(const std::string&) override { finish(); }

    void releaseImagesParsingDone(const std::optional<UrlList>& images,
                                  const std::optional<UrlList>& previewImages) override;
    void ArtistImagesParsingDone(const std::optional<UrlList>& images,
                                 const std::optional<UrlList>& previewImages) override;

private:
    std::shared_ptr<CoverArt> self() { return std::static_pointer_cast<CoverArt>(shared_from_this()); }
    void startArtistLookup();
    void finish();

    std::string strArtistName;
    std::string strTitle;
    UrlList arrArtistImages_;
    UrlList arrTitleImages_;
    UrlList arrArtistPreviewImages_;
    UrlList arrTitlePreviewImages_;
    std::vector<std::string> setReleasesIds;  // in the order first found, each once
    XmlParserPtr parser;
    std::shared_ptr<ReleaseImages> releaseImages;
    std::shared_ptr<ArtistImages> artistImages;
    std::weak_ptr<CoverArtEvents> delegate;
    int32_t releaseIamgesCallbacks = 0;
    bool finished_ = false;
};
