// XmlParser: downloads one XML reply into a temporary file and reads it as events for a delegate.
//
// Threads: main thread only. The download reports on the main thread; the reply is then read
// there, synchronously, and the delegate is told element by element. The reply file is deleted
// once it has been read (or the download failed), so lookups leave nothing in the temporary folder.
//
// Lifetime: the parser keeps its delegate alive until it has told it the outcome (done, parse
// error or download failure), then lets it go; this breaks the parser <-> delegate cycle that
// every query object forms with its own parser.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"

// The element events of one reply. The two element operations answer NO to stop the reading.
class XmlParsingEvents {
public:
    virtual ~XmlParsingEvents() = default;
    virtual bool xmlElementStart(const std::string& elementName,
                                 const std::map<std::string, std::string>& attributes) = 0;
    virtual bool xmlElementEnd(const std::string& elementName, const std::string& innerText) = 0;
    virtual void xmlParsingDone() = 0;
    virtual void xmlParsingError() = 0;
    virtual void xmlFileDownloadFailed(const std::string& failure) = 0;
};

class XmlParser;
using XmlParserPtr = std::shared_ptr<::XmlParser>;

class XmlParser : public platform::Object, public InternetFileDelegate {
public:
    // A reply fetched from url into "<temporary folder>/<uuid>.xml".
    static XmlParserPtr init(std::string url, std::shared_ptr<XmlParsingEvents> delegate);
    // A local file, read with beginParsingLocalXmlFile (it is not deleted).
    static XmlParserPtr initWithFile(std::string path, std::shared_ptr<XmlParsingEvents> delegate);
    std::string className() const override { return "XmlParser"; }

    // Starts the download; the reply is read when it has arrived. Answers YES.
    bool beginParsingInternetXmlFile();
    // Reads tempXmlFile to its end before returning.
    void beginParsingLocalXmlFile();

    // InternetFileDelegate
    void finishedDownloading() override;
    void failedWithError(const std::string& message) override;
    void progress(float) override {}

    bool error() const { return error_; }
    bool done() const { return done_; }
    bool aborted() const { return aborted_; }
    const std::string& xmlUrl() const { return xmlUrl_; }
    const std::string& tempXmlFile() const { return tempXmlFile_; }

private:
    XmlParserPtr self() { return std::static_pointer_cast<XmlParser>(shared_from_this()); }
    InternetFilePtr xmlInternetFile;
    std::shared_ptr<XmlParsingEvents> delegate;  // until told the outcome
    std::string currentString;
    bool storingCharacters = false;
    bool error_ = false;
    bool done_ = false;
    bool aborted_ = false;
    std::string xmlUrl_;
    std::string tempXmlFile_;
    bool deleteAfterReading_ = false;  // a downloaded reply, not a caller's file
};
