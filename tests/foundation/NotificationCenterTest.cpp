/*
 * Covers which observers a post reaches and when they are called. Most tests use a center of their
 * own and count calls in handlers that run inside post(); the last one uses the shared default
 * center, where delivery waits for the main run loop.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {
struct Thing : Object {};
}  // namespace

TEST(NotificationCenter, MatchesByNameAndObjectIdentity) {
    NotificationCenter center;
    auto a = std::make_shared<Thing>(), b = std::make_shared<Thing>();
    int any = 0, onlyA = 0, all = 0;
    // Only the addresses of these integers are used, as observer identities, so they need no
    // values.
    int o1, o2, o3;
    center.addObserver(&o1, "n", nullptr, [&](const Notification&) { ++any; });
    center.addObserver(&o2, "n", a.get(), [&](const Notification&) { ++onlyA; });
    center.addObserver(&o3, "", nullptr, [&](const Notification&) { ++all; });
    center.post("n", a);
    center.post("n", b);
    center.post("other", a);
    // Both posts of "n" reach o1, only a's reaches o2, and o3 also counts "other".
    EXPECT_EQ(any, 2);
    EXPECT_EQ(onlyA, 1);
    EXPECT_EQ(all, 3);
}

TEST(NotificationCenter, SameObserverTwiceDeliversOnce) {
    NotificationCenter center;
    int count = 0, o;
    center.addObserver(&o, "n", nullptr, [&](const Notification&) { ++count; });
    center.addObserver(&o, "n", nullptr, [&](const Notification&) { ++count; });
    center.post("n");
    EXPECT_EQ(count, 1);
}

TEST(NotificationCenter, RemovalDuringDeliveryIsSafe) {
    NotificationCenter center;
    int o1, o2, second = 0;
    // o1 is registered first and removes o2 in the middle of the delivery; walking a copy of the
    // list without checking again would still call o2.
    center.addObserver(&o1, "n", nullptr, [&](const Notification&) { center.removeObserver(&o2); });
    center.addObserver(&o2, "n", nullptr, [&](const Notification&) { ++second; });
    center.post("n");
    EXPECT_EQ(second, 0);
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, NoUserInfoDiffersFromEmpty) {
    NotificationCenter center;
    std::vector<bool> had;
    int o;
    center.addObserver(&o, "n", nullptr, [&](const Notification& n) { had.push_back(n.userInfo.has_value()); });
    center.post("n");
    center.post("n", nullptr, Value::dict());
    EXPECT_EQ(had, (std::vector<bool>{false, true}));
}

TEST(NotificationCenter, PostOnMainThreadIsQueued) {
    auto& center = NotificationCenter::defaultCenter();
    int count = 0, o;
    center.addObserver(&o, "queued", nullptr, [&](const Notification&) { ++count; });
    postOnMainThread({"queued", nullptr, std::nullopt});
    // Nothing is delivered until the run loop turns.
    EXPECT_EQ(count, 0);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(count, 1);
    // The default center outlives this test, and the handler refers to the local count.
    center.removeObserver(&o);
}
