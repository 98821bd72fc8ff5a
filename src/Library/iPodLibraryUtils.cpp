#include "Library/iPodLibraryUtils.h"

#include <map>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace {

using platform::media::MediaLibrary;
using platform::media::MediaLibraryItemPtr;

struct State {
    std::recursive_mutex lock;  // the class lock
    std::multimap<uint32_t, MediaLibraryItemPtr> ratingMap;
    std::multimap<uint32_t, MediaLibraryItemPtr> playCountMap;
    bool loaded = false;
    uint64_t generation = 0;  // the music library's mark when the maps were filled
    MediaLibrary* library = nullptr;
    bool observing = false;
};

State& state() {
    static State s;
    return s;
}

MediaLibrary& library(State& s) { return s.library ? *s.library : MediaLibrary::defaultMediaLibrary(); }

// The class initialiser: change notifications on, observed from any sender. The music library's
// watch lives on the main run loop, so it is started there.
void startObserving(State& s) {
    if (s.observing) return;
    s.observing = true;
    static int observerKey;
    platform::NotificationCenter::defaultCenter().addObserver(&observerKey, MediaLibrary::kDidChangeNotification,
                                                             nullptr, [](const platform::Notification&) {
                                                                 iPodLibraryUtils::onMediaLibraryDidChange();
                                                             });
    MediaLibrary* lib = &library(s);
    platform::performOnMainThread([lib] { lib->beginGeneratingLibraryChangeNotifications(); },
                                  platform::RunLoop::isMainThread());
}

void loadLocked(State& s) {
    s.ratingMap.clear();
    s.playCountMap.clear();
    uint64_t generation = 0;
    // multimap::insert places an equal key after the ones already there: the query's order.
    for (const auto& item : library(s).items(&generation)) {
        s.ratingMap.insert({item->rating(), item});
        s.playCountMap.insert({item->playCount(), item});
    }
    s.generation = generation;
    s.loaded = true;
}

iPodLibraryUtils::Items topN(unsigned n, const std::optional<iPodLibraryUtils::Filters>& filters, bool byRating) {
    iPodLibraryUtils::Items out;
    if (n == 0) return out;
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    startObserving(s);
    if (!s.loaded || library(s).generation() != s.generation) loadLocked(s);
    const auto& map = byRating ? s.ratingMap : s.playCountMap;
    for (auto it = map.rbegin(); it != map.rend() && out.size() < n; ++it) {
        bool accepted = true;
        if (filters)
            for (const auto& f : *filters)
                if (f && !f->mediaItemAccepted(*it->second)) {
                    accepted = false;
                    break;
                }
        if (accepted) out.push_back(it->second);
    }
    return out;
}

}  // namespace

MPMediaItemFilterPtr iPodLibraryUtils::unprotectedItemFilter() { return std::make_shared<MPMediaItemUnprotectedFilter>(); }

MPMediaItemFilterPtr iPodLibraryUtils::durationFilterForMinimum(double minimumSec, double andMaximumSec) {
    return MPMediaItemDurationFilter::initWithMin(minimumSec, andMaximumSec);
}

iPodLibraryUtils::Items iPodLibraryUtils::getTopRatedTracksMatchingFilters(unsigned n, std::optional<Filters> filters) {
    return topN(n, filters, true);
}

iPodLibraryUtils::Items iPodLibraryUtils::getTopPlayedTracksMatchingFilters(unsigned n, std::optional<Filters> filters) {
    return topN(n, filters, false);
}

void iPodLibraryUtils::loadMaps() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    loadLocked(s);
}

void iPodLibraryUtils::onMediaLibraryDidChange() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    s.ratingMap.clear();
    s.playCountMap.clear();
    s.loaded = false;
}

void iPodLibraryUtils::setMediaLibrary(MediaLibrary* lib) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    if (s.observing && s.library != lib) {
        MediaLibrary* old = &library(s);
        platform::performOnMainThread([old] { old->endGeneratingLibraryChangeNotifications(); },
                                      platform::RunLoop::isMainThread());
        s.observing = false;
    }
    s.library = lib;
    s.ratingMap.clear();
    s.playCountMap.clear();
    s.loaded = false;
}
