// What every in-process guest test sets up: quick server-information retries, the tracks folder,
// a fixed device identifier (the guest's voter id); undone, and any alert left dismissed, when
// the object goes.
#pragma once

#include "Library/MediaItem.h"
#include "Library/ShareMusicServerInfo.h"
#include "Networking/Party/GuestBackgroundThreads.h"
#include "platform/foundation/Files.h"
#include "platform/ui/Alert.h"
#include "tests/support/TestSupport.h"

namespace qvtest {

inline constexpr const char* kGuestDeviceId = "guest-device-1";

inline void dismissAlerts() {
    for (auto& a : platform::AlertView::visibleAlerts()) a->pressButton(0);
}

class GuestTestEnvironment {
public:
    GuestTestEnvironment() {
        ShareMusicServerInfo::setRequestDelays(0.05, 0.2);
        platform::files::createDirectory(MediaItem::documentsPath());
        MediaItem::setDeviceUniqueIdentifier(kGuestDeviceId);
    }
    ~GuestTestEnvironment() {
        // No request thread outlives the test (one still waiting on a DJ would post to a main
        // run loop that is gone by the process's end).
        joinGuestBackgroundThreads();
        runMainUntil([] { return false; }, 0.05);
        dismissAlerts();
        ShareMusicServerInfo::setRequestDelays(1.0, 10.0);
        MediaItem::setDeviceUniqueIdentifier("");
    }
};

}  // namespace qvtest
