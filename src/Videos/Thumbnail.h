// Thumbnail: one picture of a video as the feed names it, with the web image that shows it.
//
// Threads: a record; the web image is made and used on the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Support/AsyncWebImage.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/Image.h"

class Thumbnail : public platform::Object {
public:
    static std::shared_ptr<Thumbnail> initWithUrl(std::string url, uint32_t width, uint32_t height,
                                                  std::string idVideo);
    std::string className() const override { return "Thumbnail"; }

    // Made on first use with the url, a cache key derived from the video id (so the small and the
    // large thumbnail of one video share one cached file) and the default image. Main thread.
    AsyncWebImagePtr getWebImage();
    // "default_video_thumbnail.png", kept once found (nullptr while the resource is missing).
    static platform::ImagePtr defaultImage();

    std::string url;
    uint32_t width = 0;   // pixels, as the feed gives them
    uint32_t height = 0;  // pixels
    std::string idVideo;

private:
    AsyncWebImagePtr webImage;
};

using ThumbnailPtr = std::shared_ptr<Thumbnail>;
