// HttpMethod: a call of a remote method that answers with an XML document. The reply is fetched
// into a new file of the temporary folder ("<uuid>.xml") and read; the call succeeds when the
// reply arrived whole, is well-formed XML and holds no "error" element (an "ok" element, or any
// other, changes nothing). The reply file is kept after the call, so a caller may read it
// (xmlInternetFile()->fileName()); it lies in the temporary folder, which is cleaned with it.
//
// Threads: a call belongs to the thread that makes it; the fetch's reports are queued to the
// main run loop, so call() turns the calling thread's run loop until the outcome is known and is
// made on the main thread.
//
// Input from outside: the reply is read a piece at a time without external entities or DTD
// entities (XmlParser), so a hostile server gets neither files nor memory out of it.
#pragma once

#include <memory>
#include <string>

#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/XmlParser.h"

class HttpMethod;
using HttpMethodPtr = std::shared_ptr<HttpMethod>;

class HttpMethod : public platform::Object, public InternetFileDelegate {
public:
    // The text of a failed call's report (which goes nowhere: the answer of call() tells it).
    static constexpr const char* kFailedToCallMethod = "Failed to call method";

    // A call of the method at the URL, its reply file named in the temporary folder; not started.
    static HttpMethodPtr initWithUrl(const std::string& url);
    std::string className() const override { return "HttpMethod"; }

    // Starts the fetch and returns at once; done() tells when the outcome is known.
    void callAsync();
    // Starts the fetch and turns the calling thread's run loop, a pass at a time, until the
    // outcome is known; true when the call succeeded.
    bool call();

    // InternetFileDelegate.
    void failedWithError(const std::string& message) override;
    void finishedDownloading() override;
    void progress(float fraction) override {}

    const std::string& url() const { return url_; }
    const InternetFilePtr& xmlInternetFile() const { return xmlInternetFile_; }
    bool error() const { return error_; }
    bool done() const { return done_; }

private:
    // Reads the fetched reply (the parser's events set error_ and done_).
    void readReply();
    // Where a failed call's report would go; nothing listens.
    void reportFailure(const std::string& text) {}

    std::string url_;
    InternetFilePtr xmlInternetFile_;
    std::unique_ptr<platform::XmlParser> parser_;
    bool error_ = false;
    bool done_ = false;
};
