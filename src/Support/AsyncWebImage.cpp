/*
 * Fetches one picture, trying a cached file first and then an HTTP request. loadImageFromURL
 * clears the old state and looks for the file; only if that gives no image does startRequest run,
 * whose handlers collect the status and body until requestFinished decodes them or requestFailed
 * gives up. Both sources hand their result to setImage, which empties the sized copies and posts
 * the notification. Requests carry a generation number, and handlers act only while theirs is the
 * current one, so a late event cannot touch a newer load.
 */
#include "Support/AsyncWebImage.h"

#include "Support/ImageAdditions.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/graphics/ImageCodecs.h"

using platform::ImagePtr;

std::shared_ptr<AsyncWebImage> AsyncWebImage::initWithUrl(const std::string& url, const std::string& key,
                                                          ImagePtr defaultImage) {
    return std::make_shared<AsyncWebImage>(url, key, std::move(defaultImage));
}

std::shared_ptr<AsyncWebImage> AsyncWebImage::asyncWebImageWithUrl(const std::string& url, const std::string& key,
                                                                   ImagePtr defaultImage) {
    return initWithUrl(url, key, std::move(defaultImage));
}

AsyncWebImage::AsyncWebImage(std::string url, std::string key, ImagePtr defaultImage)
    : imageUrl_(std::move(url)), defaultImage_(std::move(defaultImage)), key_(std::move(key)) {}

AsyncWebImage::~AsyncWebImage() {
    // The handlers hold only weak pointers, so events that still arrive after this find no object
    // and do nothing.
    if (connection_) connection_->cancel();
}

std::string AsyncWebImage::cacheFileNameForKey(const std::string& key) {
    // "~" is escaped too: cached names have always been written that way, and the files stay.
    static constexpr auto keep = platform::kUrlUnreserved.minus("~");
    // For example the key "a/b~" becomes "a%2Fb%7E" and so the file "a%2Fb%7E.png"; with "/"
    // escaped, a key cannot reach into another folder.
    std::string name = platform::percentEncode(key, keep);
    // Dots pass the encoding unchanged, so these two names have to be refused explicitly.
    if (name.empty() || name == "." || name == "..") return "";
    name += ".png";
    // The suffix counts too: 251 encoded characters give 255 and pass, 252 do not. An escaped byte
    // takes three characters, so a key of 84 slashes is already refused.
    if (name.size() > 255) return "";  // longer than a file name may be
    return name;
}

std::string AsyncWebImage::cacheFilePathForKey(const std::string& key) {
    std::string name = cacheFileNameForKey(key);
    if (name.empty()) return "";
    std::string folder = Utils::getTempDirPath();
    if (folder.empty()) return "";
    return platform::paths::append(folder, name);
}

void AsyncWebImage::loadImage() { loadImageFromURL(imageUrl_); }

void AsyncWebImage::loadImageFromURL(const std::string& url) {
    // Only a finished load is skipped. Asking again for the same URL while its request is still
    // running cancels that request and starts over.
    if (imageLoaded_ && url == imageUrl_) return;
    // From loadImage, url refers to imageUrl_ itself; std::string allows this self-assignment.
    imageUrl_ = url;
    imageLoaded_ = false;
    dropRequest();
    setImage(nullptr);  // posts only when an image was loaded

    // The file is found by key_ alone; the URL plays no part in the lookup.
    const std::string cachePath = cacheFilePathForKey(key_);
    if (!cachePath.empty() && platform::files::isRegularFile(cachePath)) {
        if (auto bytes = platform::files::readBounded(cachePath, platform::codecs::kMaxImageFileBytes)) {
            if (auto img = platform::Image::imageWithData(*bytes)) {
                setImage(img);
                imageLoaded_ = true;
                return;
            }
        }
        // Also reached when the file could not be read within the size bound. A successful reply
        // later writes its picture to the same path.
        QV_WARN("AsyncWebImage: cache file for key \"%s\" does not decode; asking the network", key_.c_str());
    }
    startRequest();
}

void AsyncWebImage::startRequest() {
    platform::HttpTransfer::Request request;
    request.url = imageUrl_;
    request.idleTimeoutSec = 60.0;
    request.deadlineSec = 120.0;
    request.maxBodyBytes = kMaxImageBytes;
    request.bypassCaches = false;
    const uint64_t generation = ++requestGeneration_;
    // A strong pointer here would let the handlers keep the object alive, and the destructor that
    // cancels the transfer could not run while they exist.
    std::weak_ptr<AsyncWebImage> weak = std::static_pointer_cast<AsyncWebImage>(weak_from_this().lock());
    platform::HttpTransfer::Handlers handlers;
    handlers.onResponse = [weak, generation](const platform::HttpResponse& response) {
        auto self = weak.lock();
        // The status is only noted here; requestFinished judges it once the whole body is in.
        if (self && generation == self->requestGeneration_) self->replyStatus_ = response.status;
    };
    handlers.onData = [weak, generation](const uint8_t* bytes, size_t count) {
        auto self = weak.lock();
        if (!self || generation != self->requestGeneration_) return;
        // The buffer is made by the first chunk, so a reply without a body leaves data_ unset,
        // which requestFinished treats as no image.
        if (!self->data_) {
            self->data_.emplace();
            self->data_->reserve(2048);
        }
        // Checked before the chunk is appended, so the buffer never exceeds the limit: exactly
        // 16777216 bytes pass, one more abandons the request. The return matters because
        // requestFailed has already discarded data_.
        if (self->data_->size() + count > kMaxImageBytes) {
            self->requestFailed(generation, "reply larger than an image may be");
            return;
        }
        self->data_->insert(self->data_->end(), bytes, bytes + count);
    };
    handlers.onFinished = [weak, generation] {
        if (auto self = weak.lock()) self->requestFinished(generation);
    };
    handlers.onFailed = [weak, generation](const std::string& why) {
        if (auto self = weak.lock()) self->requestFailed(generation, why);
    };
    std::string error;
    replyStatus_ = 0;
    connection_ = platform::HttpTransfer::start(std::move(request), std::move(handlers), &error);
    // With no transfer isLoading() answers false, and since imageLoaded_ is still false the next
    // load tries again.
    if (!connection_) QV_WARN("AsyncWebImage: cannot request \"%s\": %s", imageUrl_.c_str(), error.c_str());
}

void AsyncWebImage::requestFinished(uint64_t generation) {
    if (generation != requestGeneration_) return;
    const int status = replyStatus_;
    std::optional<platform::Data> body = std::move(data_);
    // The request is put away before setImage posts, so an observer already sees isLoading() as
    // false.
    connection_.reset();
    // Moving from an optional leaves it engaged with a moved-from value; the reset makes it empty
    // again.
    data_.reset();
    // Both conditions count: a 404 whose body happens to be a picture still gives nullptr.
    ImagePtr img = status == 200 && body ? platform::Image::imageWithData(*body) : nullptr;
    if (!img) {
        // An error page or a body that is no picture: keep showing the default, cache nothing,
        // and ask again next time.
        QV_WARN("AsyncWebImage: \"%s\" gave no image (status %d)", imageUrl_.c_str(), status);
        return;
    }
    setImage(img);
    imageLoaded_ = true;
    // The decoded image is written as PNG whatever format the server sent. A failed write costs
    // only the cache file; the image stays shown.
    const std::string cachePath = cacheFilePathForKey(key_);
    if (!cachePath.empty() && !img->writePNG(cachePath))
        QV_WARN("AsyncWebImage: could not write the cache file for key \"%s\"", key_.c_str());
}

void AsyncWebImage::requestFailed(uint64_t generation, const std::string& why) {
    // A stale failure must not reach dropRequest, which would cancel the newer request.
    if (generation != requestGeneration_) return;
    QV_DEBUG("AsyncWebImage: \"%s\" failed: %s", imageUrl_.c_str(), why.c_str());
    dropRequest();
}

void AsyncWebImage::dropRequest() {
    ++requestGeneration_;  // events of the old request are ignored from now on
    // The generation was raised first, so any event the cancelling itself might cause is already
    // stale.
    if (connection_) connection_->cancel();
    connection_.reset();
    data_.reset();
    replyStatus_ = 0;
}

ImagePtr AsyncWebImage::image() const { return _loadedImage ? _loadedImage : defaultImage_; }

ImagePtr AsyncWebImage::imageSized(platform::Size size) {
    // Sizes match only when both doubles are exactly equal: widths of 100 and 100.5 get separate
    // copies.
    const auto sizeKey = std::make_pair(size.width, size.height);
    if (auto it = _dicSizedImages.find(sizeKey); it != _dicSizedImages.end()) return it->second;
    // This may be the default image, whose scaled copies go into the same map; that is why
    // setImage has to empty the map when the real picture arrives.
    ImagePtr current = image();
    if (!current) return nullptr;
    ImagePtr sized =
        current->size() == size ? current : TPAdditions::imageByScalingAndCroppingForSize(current, size);
    // A failure is not stored, so the next call for this size tries again.
    if (!sized) return nullptr;
    _dicSizedImages.emplace(sizeKey, sized);
    return sized;
}

void AsyncWebImage::setImage(ImagePtr img) {
    if (img == _loadedImage) return;
    _loadedImage = std::move(img);
    // An image set from outside counts as loaded too, so a later load of the same URL returns at
    // once; after clearImage it runs again.
    imageLoaded_ = _loadedImage != nullptr;
    _dicSizedImages.clear();
    // Posted last, so an observer that asks for a sized copy gets one made from the new image.
    Utils::sendNotification(kImageLoadedNotification, weak_from_this().lock());
}
