// Shared pieces of the web-download tests: a web service laid out in a temporary folder and served
// by the loopback fixture server (base URL http://127.0.0.1:P/, edition folder "ed1"), audio files
// made by the test, and recorders for alerts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Library/Playlists.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Layout.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/HttpTestServer.h"


namespace dltest {

// A resources folder whose Info.plist names the edition folder "ed1" (everything else as built),
// and the built layouts.
class EditionResources {
public:
    EditionResources() {
        previous_ = platform::paths::resourcesFolder();
        platform::Value info = platform::bundle::infoDictionary();
        info.set("RootFolder", std::string("ed1"));
        platform::plist::writeBinaryFile(dir_.file("Info.plist"), info);
        platform::paths::setResourcesFolder(dir_.path());
        platform::layout::addSearchFolder(previous_ + "/layouts");
    }
    ~EditionResources() {
        platform::paths::setResourcesFolder(previous_);
        platform::layout::clearSearchFolders();
    }

private:
    qvtest::TempDir dir_;
    std::string previous_;
};

// The web service: files below a temporary folder, served at http://127.0.0.1:P/.
class Service {
public:
    Service() : server_(root_.path()) {
        if (server_.running()) UserData::setWebServiceBaseUrl(server_.baseUrl());
    }
    ~Service() { UserData::setWebServiceBaseUrl(""); }
    bool running() const { return server_.running(); }
    const qvtest::HttpTestServer& server() const { return server_; }
    std::string path(const std::string& rel) const { return root_.file(rel); }
    void put(const std::string& rel, const std::string& bytes) {
        std::string full = root_.file(rel);
        platform::files::createDirectory(platform::paths::deletingLastComponent(full), true, 0755);
        ASSERT_TRUE(platform::files::writeAtomically(full, std::string_view(bytes)));
    }
    // The downloads list reply.
    void putList(const std::string& xml) { put("ed1/gpls.ashx", xml); }
    // A WAVE file of a 440 Hz tone: rate in Hz, length in seconds.
    void putWav(const std::string& rel, int rate, double seconds) {
        std::string full = root_.file(rel);
        platform::files::createDirectory(platform::paths::deletingLastComponent(full), true, 0755);
        std::string cmd = "python3 -c \"import wave,struct,math\n"
                          "w=wave.open('" + full + "','wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(" +
                          std::to_string(rate) + ")\n"
                          "n=int(" + std::to_string(rate) + "*" + std::to_string(seconds) + ")\n"
                          "w.writeframes(b''.join(struct.pack('<hh',int(8000*math.sin(i*0.06)),int(8000*math.sin(i*0.06))) for i in range(n)))\n"
                          "w.close()\"";
        ASSERT_EQ(qvtest::runCommand(cmd), 0);
    }
    std::vector<std::string> requests() const { return server_.requests(); }
    // Requests whose target starts with the prefix.
    size_t countRequests(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& r : requests())
            if (r.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    qvtest::TempDir root_;
    qvtest::HttpTestServer server_;
};

// One list item; fields left empty are not written.
struct ListItem {
    // Each field has its own initialiser, so a test names only the fields it sets.
    std::string title{}, artist{}, fileName{}, fileType = "wav", fileHash{}, url{}, fileSize{}, duration{}, bpm{};
    std::string loudness{}, spectral{}, beats{}, cover{}, squareCover{}, previewLow{}, previewHigh{};
    bool promo = false;
};

inline std::string listXml(const std::vector<ListItem>& items, const std::string& extra = "") {
    auto field = [](const std::string& name, const std::string& v) {
        return v.empty() ? std::string() : "<" + name + ">" + v + "</" + name + ">";
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<items>" + extra;
    for (const auto& i : items) {
        xml += "<item>" + field("title", i.title) + field("artist", i.artist) + field("filename", i.fileName) +
               field("filetype", i.fileType) + field("filehash", i.fileHash) + field("url", i.url) +
               field("filesize", i.fileSize) + field("duration", i.duration) + field("bpm", i.bpm) +
               field("loudnessimageurl", i.loudness) + field("spectralimageurl", i.spectral) +
               field("beatsfileurl", i.beats) + field("coverimageurl", i.cover) +
               field("squareCoverimageurl", i.squareCover) + field("previewlowurl", i.previewLow) +
               field("previewhighurl", i.previewHigh) + (i.promo ? "<promo/>" : "") + "</item>";
    }
    return xml + "</items>";
}

// Records the alerts shown while it lives.
class AlertRecorder {
public:
    AlertRecorder() {
        Utils::setAlertPresenter([this](const std::string& t, const std::string& m) { alerts.emplace_back(t, m); });
    }
    ~AlertRecorder() { Utils::setAlertPresenter(nullptr); }
    std::vector<std::pair<std::string, std::string>> alerts;
};

// Fixed network answers while it lives (internet, service host, local network).
class FakeNetwork {
public:
    explicit FakeNetwork(int internet = 2, int host = 2) { set(internet, host); }
    void set(int internet, int host) { NetworkStatus::setFakeStatuses(NetworkStatuses{internet, host, internet}); }
    ~FakeNetwork() { NetworkStatus::setFakeStatuses(std::nullopt); }
};

// The library through the settings store, as the application makes it.
inline std::shared_ptr<Playlists> library() {
    static bool installed = [] {
        Playlists::installInUserData();
        UserData::discardShared();
        return true;
    }();
    (void)installed;
    return UserData::userData()->playlists();
}

}  // namespace dltest
