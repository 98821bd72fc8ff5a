#include "Library/XmlParser.h"

#include <cstdio>

#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/XmlParser.h"

XmlParserPtr XmlParser::init(std::string url, std::shared_ptr<XmlParsingEvents> delegate) {
    auto p = std::make_shared<XmlParser>();
    p->xmlUrl_ = std::move(url);
    p->delegate = std::move(delegate);
    std::string folder = Utils::getTempDirPath();
    if (folder.empty()) folder = platform::paths::tempBase();
    p->tempXmlFile_ = platform::paths::append(folder, Utils::newuuid() + ".xml");
    p->deleteAfterReading_ = true;
    p->currentString.reserve(10);
    return p;
}

XmlParserPtr XmlParser::initWithFile(std::string path, std::shared_ptr<XmlParsingEvents> delegate) {
    auto p = std::make_shared<XmlParser>();
    p->tempXmlFile_ = std::move(path);
    p->delegate = std::move(delegate);
    p->currentString.reserve(10);
    return p;
}

bool XmlParser::beginParsingInternetXmlFile() {
    done_ = false;
    error_ = false;
    xmlInternetFile = InternetFile::initWithUrl(xmlUrl_, tempXmlFile_, self());
    xmlInternetFile->setSupportGzip(true);
    // A document read whole: its decoded size is bounded, as is the time it may take.
    xmlInternetFile->setMaxBytes(16 << 20);
    xmlInternetFile->setDeadline(120);
    xmlInternetFile->startDownloading();
    return true;
}

void XmlParser::failedWithError(const std::string& message) {
    error_ = true;
    done_ = true;
    std::remove(tempXmlFile_.c_str());
    auto d = std::move(delegate);
    if (d) d->xmlFileDownloadFailed(message);
}

void XmlParser::finishedDownloading() { beginParsingLocalXmlFile(); }

void XmlParser::beginParsingLocalXmlFile() {
    error_ = false;
    auto bytes = platform::files::read(tempXmlFile_);
    if (deleteAfterReading_) std::remove(tempXmlFile_.c_str());
    auto d = delegate;  // kept for the whole reading, whatever the delegate does
    if (!bytes) {
        error_ = true;
        done_ = true;
        delegate.reset();
        if (d) d->xmlParsingError();
        return;
    }

    platform::XmlParser parser(std::move(*bytes));
    parser.onStartElement = [&](const std::string& name, const platform::XmlParser::Attributes& attrs) {
        currentString.clear();
        storingCharacters = true;
        std::map<std::string, std::string> map(attrs.begin(), attrs.end());
        if (d && !d->xmlElementStart(name, map)) {
            aborted_ = true;
            parser.abort();
        }
    };
    parser.onCharacters = [&](std::string_view text) {
        if (storingCharacters) currentString.append(text);
    };
    parser.onEndElement = [&](const std::string& name) {
        storingCharacters = false;
        std::string text = currentString;
        if (d && !d->xmlElementEnd(name, text)) {
            aborted_ = true;
            parser.abort();
        }
    };
    bool ok = parser.parse();
    done_ = true;
    delegate.reset();
    if (!d) return;
    if (ok) {
        d->xmlParsingDone();
    } else {
        error_ = true;
        if (!aborted_) d->xmlParsingError();
    }
}
