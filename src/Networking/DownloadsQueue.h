// DownloadsQueue: the tracks picked on the Downloads screen, waiting for their turn, in the order
// they were picked. Each operation holds the queue's lock for its whole length.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Library/MediaItem.h"
#include "platform/foundation/Object.h"

class DownloadsQueue : public platform::Object {
public:
    DownloadsQueue() { queue_.reserve(5); }
    std::string className() const override { return "DownloadsQueue"; }

    // Marks the track as waiting (status 3) and appends it.
    void addItem(const MediaItemPtr& item);
    // Removes and answers the first track; null when empty.
    MediaItemPtr getItem();
    size_t count() const;
    // Whether a track with this fileHash waits.
    bool containsHash(const std::string& fileHash) const;

private:
    mutable std::recursive_mutex lock_;
    std::vector<MediaItemPtr> queue_;
};
using DownloadsQueuePtr = std::shared_ptr<DownloadsQueue>;
