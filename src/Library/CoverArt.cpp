/*
 * Turns an artist and a title into parallel lists of image and preview addresses by chaining XML
 * queries. The release search gathers ids, one query per id reports back to CoverArt, and the last
 * of those reports starts the artist query, whose report ends the lookup. The two image queries
 * hold their delegate strongly until they report and give it up in doing so, which keeps CoverArt
 * alive meanwhile and makes later callbacks harmless. Every path has to report, even with nothing
 * found, or the chain would stop.
 */
#include "Library/CoverArt.h"

#include <algorithm>
#include <cctype>

#include "Support/UserData.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/RunLoop.h"

namespace coverart {

std::string escape(const std::string& text) { return platform::percentEncode(text, platform::kUrlUnreserved); }

bool isWebAddress(const std::string& address) {
    std::string lower = address.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t hostStart = 0;
    if (lower.starts_with("http://")) hostStart = 7;
    else if (lower.starts_with("https://")) hostStart = 8;
    else return false;
    if (address.size() <= hostStart || address[hostStart] == '/') return false;
    // Spaces, control characters and DEL are refused anywhere in the address. The unsigned type
    // matters: as negative chars, bytes of 0x80 and above would count as below 0x20.
    return std::none_of(address.begin(), address.end(),
                        [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::optional<std::string> releaseIdSegment(const std::string& id) {
    // Dots pass through escape unchanged, so "." and ".." would act as path steps instead of
    // naming a release.
    if (id.empty() || id == "." || id == "..") return std::nullopt;
    return escape(id);
}

std::string searchUrl(const std::string& artist, const std::string& title) {
    // Escaping keeps a name inside its own parameter: "A&B" goes out as "A%26B" and cannot begin a
    // new one.
    return UserData::coverArtServiceBaseUrl() + "search?type=releases&q=" + escape(artist + " " + title) +
           "&f=xml&api_key=" + UserData::coverArtServiceKey();
}

std::string releaseUrl(const std::string& releaseSegment) {
    // The segment must come from releaseIdSegment, already escaped; escaping it again would turn
    // each "%" into "%25".
    return UserData::coverArtServiceBaseUrl() + "release/" + releaseSegment +
           "?f=xml&api_key=" + UserData::coverArtServiceKey();
}

std::string artistUrl(const std::string& artist) {
    return UserData::coverArtServiceBaseUrl() + "artist/" + escape(artist) +
           "?f=xml&api_key=" + UserData::coverArtServiceKey();
}

}  // namespace coverart

namespace {

const std::string* attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    // The pointer leads into the caller's map and is valid only as long as that entry is.
    return it == attributes.end() ? nullptr : &it->second;
}

// An image's full address and preview from an "image" element: none unless "uri" is a web
// address; the preview is "uri150" when that is a web address too, else the full image.
std::optional<std::pair<std::string, std::string>> imageAddresses(const std::map<std::string, std::string>& attributes) {
    const std::string* uri = attribute(attributes, "uri");
    if (!uri || !coverart::isWebAddress(*uri)) return std::nullopt;
    const std::string* uri150 = attribute(attributes, "uri150");
    return std::make_pair(*uri, uri150 && coverart::isWebAddress(*uri150) ? *uri150 : *uri);
}

}  // namespace

// --- ReleaseImages -----------------------------------------------------------------------------

std::shared_ptr<ReleaseImages> ReleaseImages::init(std::string releaseId, std::shared_ptr<ReleaseImagesEvents> delegate) {
    auto r = std::make_shared<ReleaseImages>();
    r->strDiscogsId_ = std::move(releaseId);
    r->delegate = std::move(delegate);
    return r;
}

void ReleaseImages::getImageUrls() {
    // CoverArt drops empty ids, but "." and ".." can still arrive here. They must be answered too,
    // because CoverArt waits for one report per id. The report is queued, so it comes after this
    // call has returned, and the captured pointer keeps the query alive until then, as CoverArt
    // holds only the newest one.
    auto segment = coverart::releaseIdSegment(strDiscogsId_);
    if (!segment) {
        // Not an id that names one release: nothing to ask for.
        auto me = self();
        platform::performOnMainThread([me] { me->reportNothing(); }, false);
        return;
    }
    parser = XmlParser::init(coverart::releaseUrl(*segment), self());
    parser->beginParsingInternetXmlFile();
}

bool ReleaseImages::xmlElementStart(const std::string& elementName, const std::map<std::string, std::string>& attributes) {
    if (elementName != "image") return true;
    auto image = imageAddresses(attributes);
    const std::string* type = attribute(attributes, "type");
    // A later primary image replaces an earlier one. A primary without a usable address is
    // skipped, not filed among the secondary ones.
    if (type && *type == "primary") {
        if (image) {
            primaryImageUrl = image->first;
            primaryPreviewUrl = image->second;
        }
    } else if (image) {
        secondaryImageUrls.push_back(image->first);
        secondaryPreviewUrls.push_back(image->second);
    }
    return true;
}

bool ReleaseImages::xmlElementEnd(const std::string& elementName, const std::string&) {
    if (elementName != "images") return true;
    UrlList images, previews;
    // The primary image goes first in both lists, so equal indexes keep naming the same picture.
    if (!primaryImageUrl.empty()) {
        images.push_back(primaryImageUrl);
        previews.push_back(primaryPreviewUrl);
    }
    images.insert(images.end(), secondaryImageUrls.begin(), secondaryImageUrls.end());
    previews.insert(previews.end(), secondaryPreviewUrls.begin(), secondaryPreviewUrls.end());
    // An "images" element without usable entries reports empty lists rather than absent ones;
    // CoverArt adds nothing in either case.
    report(images, previews);
    return false;
}

void ReleaseImages::report(const std::optional<UrlList>& images, const std::optional<UrlList>& previews) {
    // Moving the pointer out empties the member before the call, which also breaks the ownership
    // circle between this query and CoverArt, while the local copy keeps the delegate alive until
    // the call returns.
    auto d = std::move(delegate);  // reports once
    if (d) d->releaseImagesParsingDone(images, previews);
}

// --- ArtistImages ------------------------------------------------------------------------------

std::shared_ptr<ArtistImages> ArtistImages::init(std::string artistName, std::shared_ptr<ArtistImagesEvents> delegate) {
    auto a = std::make_shared<ArtistImages>();
    a->artistName = std::move(artistName);
    a->delegate = std::move(delegate);
    return a;
}

void ArtistImages::getImageUrls() {
    parser = XmlParser::init(coverart::artistUrl(artistName), self());
    parser->beginParsingInternetXmlFile();
}

bool ArtistImages::xmlElementStart(const std::string& elementName, const std::map<std::string, std::string>& attributes) {
    if (elementName != "image") return true;
    if (auto image = imageAddresses(attributes)) {
        arrArtistImagesUrls.push_back(image->first);
        arrArtistPreviewUrls.push_back(image->second);
    }
    return true;
}

// Images stay in document order here, with no primary one moved to the front.
bool ArtistImages::xmlElementEnd(const std::string& elementName, const std::string&) {
    if (elementName != "images") return true;
    report();
    return false;
}

void ArtistImages::report() {
    auto d = std::move(delegate);  // reports once
    // Whatever was collected is passed on, even after a parsing error, whereas ReleaseImages
    // reports nothing then.
    if (d) d->ArtistImagesParsingDone(arrArtistImagesUrls, arrArtistPreviewUrls);
}

// --- CoverArt ----------------------------------------------------------------------------------

std::shared_ptr<CoverArt> CoverArt::init(std::string artist, std::string title, std::weak_ptr<CoverArtEvents> delegate) {
    auto c = std::make_shared<CoverArt>();
    c->strArtistName = std::move(artist);
    c->strTitle = std::move(title);
    c->delegate = std::move(delegate);
    return c;
}

// Resets the ids, the report count and the finished mark, but not the image lists: a second search
// on the same object would add to them, so CoverArtSelector makes a new CoverArt instead.
bool CoverArt::searchForImages() {
    setReleasesIds.clear();
    releaseIamgesCallbacks = 0;
    finished_ = false;
    parser = XmlParser::init(coverart::searchUrl(strArtistName, strTitle), self());
    parser->beginParsingInternetXmlFile();
    return true;
}

bool CoverArt::xmlElementEnd(const std::string& elementName, const std::string& innerText) {
    if (elementName != "uri") return true;
    size_t slash = innerText.rfind('/');
    std::string id = slash == std::string::npos ? innerText : innerText.substr(slash + 1);
    if (!id.empty() && std::find(setReleasesIds.begin(), setReleasesIds.end(), id) == setReleasesIds.end())
        setReleasesIds.push_back(id);
    return true;
}

void CoverArt::xmlParsingDone() {
    if (setReleasesIds.empty()) {
        startArtistLookup();
        return;
    }
    auto me = self();
    // The id list has to be complete before the first query starts, because its size is the number
    // of reports awaited.
    for (const std::string& id : setReleasesIds) {
        releaseImages = ReleaseImages::init(id, me);
        releaseImages->getImageUrls();
    }
}

void CoverArt::releaseImagesParsingDone(const std::optional<UrlList>& images, const std::optional<UrlList>& previewImages) {
    // Lists of unequal length are dropped whole, since a preview is matched to its image by index
    // alone. Images are added in the order the replies arrive, not in the order of the ids.
    if (images && previewImages && images->size() == previewImages->size()) {
        arrTitleImages_.insert(arrTitleImages_.end(), images->begin(), images->end());
        arrTitlePreviewImages_.insert(arrTitlePreviewImages_.end(), previewImages->begin(), previewImages->end());
    }
    // Failed queries count as well: with three ids the third report starts the artist lookup,
    // whatever the first two brought.
    if (++releaseIamgesCallbacks == static_cast<int32_t>(setReleasesIds.size())) startArtistLookup();
}

void CoverArt::startArtistLookup() {
    artistImages = ArtistImages::init(strArtistName, self());
    artistImages->getImageUrls();
}

void CoverArt::ArtistImagesParsingDone(const std::optional<UrlList>& images, const std::optional<UrlList>& previewImages) {
    if (images && !images->empty() && previewImages && images->size() == previewImages->size()) {
        arrArtistImages_.insert(arrArtistImages_.end(), images->begin(), images->end());
        arrArtistPreviewImages_.insert(arrArtistPreviewImages_.end(), previewImages->begin(), previewImages->end());
    }
    finish();
}

void CoverArt::finish() {
    // Only the first end of a search notifies the owner; searchForImages clears the mark again.
    if (finished_) return;
    finished_ = true;
    releaseImages.reset();
    artistImages.reset();
    // The owner is looked up when the call runs, so a cancel() in between still drops it.
    auto me = self();
    platform::performOnMainThread(
        [me] {
            if (auto d = me->delegate.lock()) d->coverArtParsingDone();
        },
        false);
}
