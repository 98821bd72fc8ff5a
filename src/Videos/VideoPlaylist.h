// VideoPlaylist: an ordered list of video ids with a name and a description. The videos
// themselves live in the store (VideoPlaylistsManager), which resolves the ids.
//
// Threads: main thread, except that the store changes a channel playlist's ids from its loading
// thread under the store's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/AsyncWebImage.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"

class VideoPlaylist;
using VideoPlaylistPtr = std::shared_ptr<VideoPlaylist>;

class VideoPlaylist : public platform::Object {
public:
    static VideoPlaylistPtr init();
    std::string className() const override { return "VideoPlaylist"; }
    virtual bool isServerPlaylist() const { return false; }

    virtual platform::Value toDict() const;
    // A record without a name gives none.
    static VideoPlaylistPtr fromDict(const platform::Value& dict);

    std::string videosCountString() const;
    // Both indexes within the list.
    void moveItem(size_t index, size_t targetIndex);
    // Modes 0-8 sort by a comparison of the videos, 9 shuffles; any other mode changes nothing.
    // Ids whose video the store does not hold are dropped (modes 0-8).
    void sort(int mode);

    AsyncWebImagePtr getImage();
    static platform::ImagePtr defaultImage();

    std::vector<std::string> videos;
    std::string uniqueId;
    std::string name;
    std::string desc;
    platform::Date dateLastUpdated;
    bool userCreated = false;
    // Keys of the stored form that this version does not know (another version's), as read.
    platform::Value::Dict otherFields;

protected:
    void readCommonFields(const platform::Value& dict);

private:
    AsyncWebImagePtr image;
};
