// ShareMusicServerInfo: what the library asks of the party feature: whether it exists at all
// (the library then keeps a "WiFi Party" playlist).
#pragma once

class ShareMusicServerInfo {
public:
    // The party feature is available.
    static bool featureEnabled() { return true; }
};
