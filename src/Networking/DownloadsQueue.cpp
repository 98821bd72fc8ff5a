/*
 * Keeps the picked tracks first in, first out, with one lock around each operation so that a
 * reader on another thread sees no half-made change.
 */
#include "Networking/DownloadsQueue.h"

void DownloadsQueue::addItem(const MediaItemPtr& item) {
    std::lock_guard lock(lock_);
    if (!item) return;
    item->setDownloadStatus(3);
    queue_.push_back(item);
}

MediaItemPtr DownloadsQueue::getItem() {
    std::lock_guard lock(lock_);
    if (queue_.empty()) return nullptr;
    MediaItemPtr first = queue_.front();
    // The tracks behind move up, keeping their order.
    queue_.erase(queue_.begin());
    return first;
}

size_t DownloadsQueue::count() const {
    std::lock_guard lock(lock_);
    return queue_.size();
}

bool DownloadsQueue::containsHash(const std::string& fileHash) const {
    std::lock_guard lock(lock_);
    for (const auto& item : queue_)
        if (item->fileHash() == fileHash) return true;
    return false;
}
