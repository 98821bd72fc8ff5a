/*
 * Keeps handlers and taps in one list of shared entries under one mutex. A post copies the
 * matching entries out and calls them with the mutex free, so a handler may itself post, add or
 * remove. The removed flag ties the two together: removal sets it before erasing, and a delivery
 * under way reads it before each call. A post for the main thread goes to the taps first, then is
 * queued with the keys of the observers whose taps took it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Allocated and never freed, so code that runs during the static destruction can still reach
    // it.
    static auto* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::addObserver(const void* observer, std::string name, const Object* object,
                                     NotificationHandler handler) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (!e->removed && e->observer == observer && e->name == name && e->object == object) {
            // Same registration again: one delivery, with the newest handler. Replace the entry so
            // a delivery in progress keeps the handler it copied.
            auto fresh = std::make_shared<Entry>(Entry{observer, std::move(name), object, std::move(handler), false, {}});
            e->removed = true;
            // The new entry takes the old one's slot, so the observer keeps its place in the
            // delivery order.
            e = fresh;
            return;
        }
    }
    entries_.push_back(std::make_shared<Entry>(Entry{observer, std::move(name), object, std::move(handler), false, {}}));
}

void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard lock(mutex_);
    // Erasing alone would not stop a delivery that has already copied the entry into its own list;
    // the flag does.
    for (auto& e : entries_)
        if (e->observer == observer) e->removed = true;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& e) { return e->removed; }),
                   entries_.end());
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name, const Object* object) {
    std::lock_guard lock(mutex_);
    // When an object is given, registrations made for any object (stored as null) stay.
    for (auto& e : entries_)
        if (e->observer == observer && e->name == name && (!object || e->object == object)) e->removed = true;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& e) { return e->removed; }),
                   entries_.end());
}

void NotificationCenter::addPostingThreadTap(const void* observer, std::string name, NotificationTap tap) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
        if (!e->removed && e->tap && e->observer == observer && e->name == name) e->removed = true;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& e) { return e->removed; }),
                   entries_.end());
    entries_.push_back(std::make_shared<Entry>(Entry{observer, std::move(name), nullptr, {}, false, std::move(tap)}));
}

void NotificationCenter::post(const Notification& n) { post(n, {}); }

void NotificationCenter::post(const Notification& n, const std::vector<const void*>& takenBy) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_) {
            if (e->removed || e->tap) continue;
            if (std::find(takenBy.begin(), takenBy.end(), e->observer) != takenBy.end()) continue;
            if (!e->name.empty() && e->name != n.name) continue;
            if (e->object && e->object != n.object.get()) continue;
            matching.push_back(e);
        }
    }
    for (auto& e : matching) {
        {
            std::lock_guard lock(mutex_);
            // The lock covers only the flag: held during the call, it would deadlock a handler
            // that adds or removes observers.
            if (e->removed) continue;
        }
        e->handler(n);
    }
}

void NotificationCenter::post(std::string name, ObjectPtr object, std::optional<Value> userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void NotificationCenter::postForMainThread(Notification n) {
    std::vector<const void*> takenBy;
    if (!RunLoop::isMainThread()) {
        std::vector<std::shared_ptr<Entry>> taps;
        {
            std::lock_guard lock(mutex_);
            // A tap needs the exact name; an empty one is no wildcard here, unlike in post.
            for (auto& e : entries_)
                if (!e->removed && e->tap && e->name == n.name) taps.push_back(e);
        }
        for (auto& e : taps) {
            {
                std::lock_guard lock(mutex_);
                if (e->removed) continue;
            }
            // One tap's taking does not end the round: taps of other observers are still offered
            // the notification.
            if (e->tap(n)) takenBy.push_back(e->observer);
        }
    }
    // The closure holds a bare this, so the center must still exist when the main thread gets to
    // it.
    RunLoop::main().perform([this, n = std::move(n), takenBy = std::move(takenBy)] { post(n, takenBy); });
}

void postOnMainThread(Notification n) { NotificationCenter::defaultCenter().postForMainThread(std::move(n)); }

}  // namespace platform
