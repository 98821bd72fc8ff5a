// A cover-art service laid out as files below a temporary folder ("api/search",
// "api/release/<id>", "api/artist/<name>", pictures under "img/"), served by the loopback fixture
// server for the whole test program, with the service's address and key pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Support/UserData.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/HttpTestServer.h"

class CoverArtServiceTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "0123456789";

    static void SetUpTestSuite() {
        dir_ = new qvtest::TempDir();
        server_ = new qvtest::HttpTestServer(dir_->path());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }
    void SetUp() override {
        if (!server_->running()) GTEST_SKIP() << "python3 test server did not start";
        qvtest::runCommand("rm -rf '" + dir_->file("api") + "' '" + dir_->file("img") + "'");
        requestsBefore_ = server_->requests().size();
        UserData::setCoverArtServiceBaseUrl(server_->url("/api/"));
        UserData::setCoverArtServiceKey(kKey);
    }
    void TearDown() override {
        UserData::setCoverArtServiceBaseUrl("");
        UserData::setCoverArtServiceKey("");
    }

    // A file at `rel` below the served folder (the server unescapes request paths).
    void file(const std::string& rel, const std::string& text) {
        std::string path = dir_->file(rel);
        qvtest::runCommand("mkdir -p '" + platform::paths::deletingLastComponent(path) + "'");
        std::ofstream(path) << text;
    }
    void reply(const std::string& rel, const std::string& xml) { file("api/" + rel, xml); }
    // This test's requests.
    std::vector<std::string> requests() const {
        auto all = server_->requests();
        return {all.begin() + std::min(requestsBefore_, all.size()), all.end()};
    }

    static qvtest::TempDir* dir_;
    static qvtest::HttpTestServer* server_;
    size_t requestsBefore_ = 0;
};
