// The python party DJ of the guest's tests (tests/tools/party_dj_fixture.py): started with the
// given options, publishing itself in a fresh loopback registry folder that QV_SERVICE_REGISTRY
// names while the object lives; stopped (its entry withdrawn) by stop() or the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace qvtest {

class PartyDjFixture {
public:
    // extraArgs: further options of the script ("--reply", "nocode", ...).
    explicit PartyDjFixture(std::vector<std::string> extraArgs = {}, const std::string& registry = "");
    ~PartyDjFixture();
    PartyDjFixture(const PartyDjFixture&) = delete;
    PartyDjFixture& operator=(const PartyDjFixture&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // Ends the DJ at once (SIGKILL: no goodbye, as a crashed or switched-off device).
    void kill();
    const std::string& registry() const { return registry_; }
    const std::string& storeFolder() const { return store_.path(); }
    // The request lines the DJ logged ("GET /serverInfo", "POST /submitSong zipFile,audioFile").
    std::vector<std::string> requests() const;
    // The file it logs them to, one a line as they come (a window script can wait on it).
    const std::string& requestLog() const { return logPath_; }

private:
    TempDir folder_, store_;
    std::string registry_, logPath_, savedRegistry_;
    bool hadRegistry_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace qvtest
