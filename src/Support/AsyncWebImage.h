// AsyncWebImage: a picture that comes from a URL. Until it arrives a default image stands in for
// it; an arrived image is cached as a PNG file in the temporary folder under a key the owner
// chooses (so a later run shows it without the network), and copies scaled to the sizes the
// screens ask for are kept with it. Whenever its image changes it posts "aswil" (object: itself)
// on the main thread.
//
// Threads: main thread only. It is created and loaded there, its request runs on the main run
// loop, and "aswil" is delivered there. Releasing it cancels a running request.
//
// Only a complete reply with status 200 whose body decodes as an image is shown and cached; any
// other outcome (an error status, a body that is not an image, a failed or oversized transfer)
// leaves the image unloaded with the default showing, writes no cache file, and the next load
// asks again. The cache file name is the key with every character outside [A-Za-z0-9._-] written
// as %XX; a key that would name "", "." or ".." (or a name too long for the file system) is
// not cached at all.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"

namespace platform {
class HttpTransfer;
}

class AsyncWebImage : public platform::Object {
public:
    // The notification posted when the image changes.
    static constexpr const char* kImageLoadedNotification = "aswil";
    // Replies larger than this are abandoned (a picture for a list cell is far smaller).
    static constexpr size_t kMaxImageBytes = 16u << 20;

    // Stores the URL text, the key and the default image; nothing is loaded yet.
    static std::shared_ptr<AsyncWebImage> initWithUrl(const std::string& url, const std::string& key,
                                                      platform::ImagePtr defaultImage);
    static std::shared_ptr<AsyncWebImage> asyncWebImageWithUrl(const std::string& url, const std::string& key,
                                                               platform::ImagePtr defaultImage);
    // Use initWithUrl: "aswil" needs the object to be shared.
    AsyncWebImage(std::string url, std::string key, platform::ImagePtr defaultImage);
    ~AsyncWebImage() override;
    std::string className() const override { return "AsyncWebImage"; }

    // loadImageFromURL with the stored URL text.
    void loadImage();
    void loadImageFromURL(const std::string& url);

    // The loaded image, else the default image (which may be nullptr).
    platform::ImagePtr image() const;
    // image() scaled with an aspect fill and centred crop to `size` (the image itself when it has
    // that size already); made once per size and loaded image. nullptr when there is no image.
    platform::ImagePtr imageSized(platform::Size size);
    // Keeps `img` as the loaded image (nullptr: none), empties the sized copies and posts "aswil";
    // nothing at all when it is the image kept already.
    void setImage(platform::ImagePtr img);
    void clearImage() { setImage(nullptr); }

    const std::string& key() const { return key_; }
    const std::string& imageUrl() const { return imageUrl_; }
    bool imageLoaded() const { return imageLoaded_; }
    bool isLoading() const { return connection_ != nullptr; }

    // The cache file of a key in the temporary folder; "" when the key cannot name a file there.
    static std::string cacheFilePathForKey(const std::string& key);
    // The key as a file name (see the file comment); "" when refused.
    static std::string cacheFileNameForKey(const std::string& key);

private:
    void startRequest();
    void requestFinished(uint64_t generation);
    void requestFailed(uint64_t generation, const std::string& why);
    void dropRequest();

    bool imageLoaded_ = false;                          // an image came from the cache or a finished request
    std::shared_ptr<platform::HttpTransfer> connection_;  // the running request
    std::optional<platform::Data> data_;                // body so far
    int replyStatus_ = 0;                               // HTTP status of the running request's reply
    uint64_t requestGeneration_ = 0;                    // tells the current request's events from stale ones
    std::string imageUrl_;                              // the URL text last asked for
    platform::ImagePtr _loadedImage;
    platform::ImagePtr defaultImage_;
    std::string key_;
    std::map<std::pair<double, double>, platform::ImagePtr> _dicSizedImages;  // by size (points)
};

using AsyncWebImagePtr = std::shared_ptr<AsyncWebImage>;
