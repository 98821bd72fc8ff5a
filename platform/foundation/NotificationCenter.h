// NotificationCenter: named notifications delivered synchronously on the posting thread.
//
// An observer is identified by an opaque key (usually `this`). It observes one name (or every
// name when the name is empty) and optionally one object (by identity; nullptr means any
// object). Adding the same observer for the same name and object again replaces the handler,
// so it is delivered once. Removing an observer during a delivery is safe: an observer removed
// before its turn in the current post is not called.
//
// A notification without userInfo differs from one with an empty dictionary.
//
// To deliver on the main thread, post through Utils (src/Support) or postOnMainThread().
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {

struct Notification {
    std::string name;
    ObjectPtr object;
    std::optional<Value> userInfo;  // nullopt: no userInfo at all

    // userInfo[key], or nullptr.
    const Value* info(std::string_view key) const { return userInfo ? userInfo->get(key) : nullptr; }
};

using NotificationHandler = std::function<void(const Notification&)>;
// Answers whether it took the notification (see NotificationCenter::addPostingThreadTap).
using NotificationTap = std::function<bool(const Notification&)>;

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    void addObserver(const void* observer, std::string name, const Object* object, NotificationHandler handler);
    // Work that must never wait for the main thread (a deck's load that auto-mix asks for): a
    // notification of that name posted for the main thread from another thread is first offered
    // to the tap, on the posting thread, when it is posted; when the tap takes it, the main
    // thread's delivery of it leaves out this observer's handlers. Posted from the main thread, it
    // reaches the observer's handlers as any other. One tap per observer and name (the newest).
    void addPostingThreadTap(const void* observer, std::string name, NotificationTap tap);
    // Removes every registration of the observer (taps included).
    void removeObserver(const void* observer);
    // Removes the observer's registrations for that name (and object, when given).
    void removeObserver(const void* observer, std::string_view name, const Object* object = nullptr);

    // Delivers at once, on this thread, to every matching observer in the order they were added.
    void post(const Notification& n);
    void post(std::string name, ObjectPtr object = nullptr, std::optional<Value> userInfo = std::nullopt);

    size_t observerCount() const;

    // postOnMainThread() for this center: offers the notification to the taps when not on the
    // main thread, then queues its delivery on the main thread.
    void postForMainThread(Notification n);

private:
    struct Entry {
        const void* observer;
        std::string name;
        const Object* object;
        NotificationHandler handler;
        bool removed = false;  // guarded by mutex_
        NotificationTap tap;   // set: a tap, which post() never calls
    };
    void post(const Notification& n, const std::vector<const void*>& takenBy);
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// Queues a post of the notification on the main thread's run loop (always queued, also from the
// main thread); the observers run in a later pass, in posting order.
void postOnMainThread(Notification n);

}  // namespace platform
