/*
 * Fetches a URL into a uniquely named temporary file, parses that file as XML and reduces the
 * outcome to two flags, done_ and error_. The fetcher reports back through the delegate methods,
 * and a finished download leads straight into the parse, which sets done_ at its end.
 */
#include "Support/HttpMethod.h"

#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

HttpMethodPtr HttpMethod::initWithUrl(const std::string& url) {
    auto m = std::make_shared<HttpMethod>();
    m->url_ = url;
    m->error_ = false;
    m->done_ = false;
    std::string file = platform::paths::append(platform::paths::tempBase(), Utils::newuuid() + ".xml");
    m->xmlInternetFile_ = InternetFile::initWithUrl(url, file, m);
    return m;
}

void HttpMethod::callAsync() { xmlInternetFile_->startDownloading(); }

bool HttpMethod::call() {
    // Holds the object while the loop turns, since a handler run there may drop the caller's last
    // reference.
    auto keepAlive = shared_from_this();
    callAsync();
    auto& loop = platform::RunLoop::current();
    while (!done_) loop.runOnce(1.0);
    return !error_;
}

void HttpMethod::failedWithError(const std::string& message) {
    error_ = true;
    done_ = true;
    reportFailure(kFailedToCallMethod);
}

void HttpMethod::finishedDownloading() {
    error_ = false;
    readReply();
}

void HttpMethod::readReply() {
    parser_ = std::make_unique<platform::XmlParser>();
    parser_->onEndElement = [this](const std::string& name) {
        // Parsing goes on after such an element; done_ waits for the end of the document.
        if (name == "error") error_ = true;
    };
    parser_->onEndDocument = [this] { done_ = true; };
    parser_->onError = [this](const std::string&) {
        error_ = true;
        done_ = true;
        reportFailure(kFailedToCallMethod);
    };
    parser_->parseFile(xmlInternetFile_->fileName());
}
