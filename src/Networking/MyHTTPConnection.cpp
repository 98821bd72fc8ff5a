#include "Networking/MyHTTPConnection.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Library/Playlists.h"
#include "Networking/TransferredMedia.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/net/HttpServer.h"

using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::HttpResponsePtr;
namespace files = platform::files;
namespace paths = platform::paths;

namespace {

class MyHTTPConnectionSender : public platform::Object {
public:
    std::string className() const override { return "MyHTTPConnection"; }
};

std::string trimmedRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Uploads of all connections share the ".incoming" folder; names never repeat in one process.
std::atomic<uint64_t> uploadCounter{0};

}  // namespace

MyHTTPConnection::MyHTTPConnection() : sender_(std::make_shared<MyHTTPConnectionSender>()) {
    multipartData.reserve(3);
}

MyHTTPConnection::~MyHTTPConnection() { resetUpload(); }

std::string MyHTTPConnection::tracksFolder() const { return server().documentRoot(); }

bool MyHTTPConnection::supportsMethod(const std::string&, const std::string&) { return true; }

std::string MyHTTPConnection::fileNameFromDisposition(const std::string& line) {
    static const std::string key = "; filename=";
    size_t at = line.rfind(key);
    if (at == std::string::npos) return "";
    std::string rest = line.substr(at + key.size());
    size_t open = rest.find('"');
    if (open == std::string::npos) return "";
    size_t close = rest.find('"', open + 1);
    if (close == std::string::npos) return "";
    std::string name = rest.substr(open + 1, close - open - 1);
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (!paths::isSafeComponent(name)) return "";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "";
    return name;
}

std::string MyHTTPConnection::testPage(const std::string& serverName) {
    std::string page;
    page += "<html><head>";
    page += "<title>Files from " + serverName + "</title>";
    page += "<style>html {background-color:#eeeeee} body { background-color:#FFFFFF; "
            "font-family:Tahoma,Arial,Helvetica,sans-serif; font-size:18x; margin-left:15%; margin-right:15%; "
            "border:3px groove #006600; padding:15px; } </style>";
    page += "</head><body>";
    page += "<form action=\"\" method=\"post\" enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\">";
    page += "<label>upload file";
    page += "<input type=\"file\" name=\"file\" id=\"file\" />";
    page += "</label>";
    page += "<label>";
    page += "<input type=\"submit\" name=\"button\" id=\"button\" value=\"Submit\" />";
    page += "</label>";
    page += "</form>";
    page += "</body></html>";
    return page;
}

HttpResponsePtr MyHTTPConnection::routeResponse(const std::string& path) const {
    if (path == "/test/") return HttpResponse::data(testPage(server().name()), 200, "text/html; charset=utf-8");
    if (path == "/supportedaudioextensions") {
        std::string list;
        for (const auto& e : TransferredMedia::supportedAudioFileExtensions()) list += (list.empty() ? "" : ",") + e;
        return HttpResponse::data(std::string(kServerName) + ":" + list);
    }
    return HttpResponse::data(kServerName);
}

bool MyHTTPConnection::belongsToAnotherTrack(const std::string& fileName) const {
    auto library = Playlists::appPlaylists();
    if (!library) return false;
    for (const auto& [hash, item] : library->mediaItems()) {
        if (!item || item->fileInResourceBundle()) continue;
        std::string base = item->baseName();
        if (!base.empty() && fileName.size() > base.size() + 1 && fileName.compare(0, base.size() + 1, base + ".") == 0)
            return true;
    }
    return false;
}

void MyHTTPConnection::fail(int status, std::string text) {
    if (failStatus_) return;
    failStatus_ = status;
    failText_ = std::move(text);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    heldBack_.clear();
}

void MyHTTPConnection::resetUpload() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    setRequestContentLength(0);
    multipartData.clear();
    dataStartIndex = 0;
    postHeaderOK = false;
    savedFilePath.clear();
    headerBuffer_.clear();
    heldBack_.clear();
    fileName_.clear();
    boundary_.clear();
    closingDelimiter_.clear();
    uploading_ = false;
    failStatus_ = 0;
    failText_.clear();
}

HttpResponsePtr MyHTTPConnection::prepareForBodyWithSize(uint64_t contentLength) {
    resetUpload();
    setRequestContentLength(contentLength);
    uploading_ = true;
    auto boundary = HttpRequest::headerParameter(request().header("Content-Type"), "boundary");
    boundary_ = boundary && !boundary->empty() ? *boundary : kDefaultBoundary;
    closingDelimiter_ = "\r\n--" + boundary_ + "--\r\n";

    // Refused before a byte is read, so a large upload cannot fill the device.
    std::string folder = tracksFolder();
    files::createDirectory(folder);
    auto free = files::freeSpace(folder);
    if (free && (*free < kFreeSpaceReserve || contentLength > *free - kFreeSpaceReserve)) {
        resetUpload();
        return HttpResponse::data("Not enough free space for this upload\n", 507);
    }
    return nullptr;
}

void MyHTTPConnection::processBodyData(const uint8_t* data, size_t size) {
    if (!uploading_ || failStatus_) return;
    if (postHeaderOK) {
        writeHeld(data, size);
        return;
    }
    headerBuffer_.append(reinterpret_cast<const char*>(data), size);
    if (headerBuffer_.compare(0, 2, "\r\n") == 0) {
        fail(400, "The body has no part header");
        return;
    }
    size_t end = headerBuffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (headerBuffer_.size() > kMaxPartHeaderBytes) fail(400, "The part header is too long");
        return;
    }
    if (end > kMaxPartHeaderBytes) {
        fail(400, "The part header is too long");
        return;
    }
    // The header lines, the boundary line first; empty lines are skipped as the desktop program
    // never sends any inside the block.
    for (size_t start = 0; start <= end;) {
        size_t nl = headerBuffer_.find("\r\n", start);
        if (nl == std::string::npos || nl > end) nl = end;
        if (nl > start) multipartData.push_back(headerBuffer_.substr(start, nl - start));
        start = nl + 2;
        dataStartIndex = start;
    }
    dataStartIndex = end + 4;
    if (multipartData.size() < 2) {
        fail(400, "The body has no part header");
        return;
    }
    if (trimmedRight(multipartData[0]) != "--" + boundary_) {
        fail(400, "The body is not a multipart body with boundary \"" + boundary_ + "\"");
        return;
    }
    std::string name;
    for (size_t i = 1; i < multipartData.size() && name.empty(); ++i)
        if (platform::asciiLowercase(multipartData[i]).rfind("content-disposition:", 0) == 0) name = fileNameFromDisposition(multipartData[i]);
    if (name.empty()) {
        fail(400, "The part names no usable file");
        return;
    }
    fileName_ = name;
    savedFilePath = paths::append(tracksFolder(), name);
    if (files::exists(savedFilePath) && belongsToAnotherTrack(name)) {
        fail(409, "A track in the library already has the file " + name);
        return;
    }
    postHeaderOK = true;
    Utils::sendNotification(kTransferInProgress, sender_);
    beginFile(reinterpret_cast<const uint8_t*>(headerBuffer_.data()) + dataStartIndex, headerBuffer_.size() - dataStartIndex);
    headerBuffer_.clear();
    headerBuffer_.shrink_to_fit();
}

void MyHTTPConnection::beginFile(const uint8_t* data, size_t size) {
    std::string incoming = paths::append(tracksFolder(), kIncomingFolder);
    files::createDirectory(incoming, true, 0700);
    tempPath_ = paths::append(incoming, std::to_string(::getpid()) + "-" + std::to_string(++uploadCounter) + ".part");
    file_ = std::fopen(tempPath_.c_str(), "wbx");
    if (!file_) {
        tempPath_.clear();
        fail(500, "The file could not be created");
        return;
    }
    writeHeld(data, size);
}

// Everything but the last bytes goes to the file: those may be the closing delimiter, which is
// checked and dropped at the end instead of being cut off a file that may not end with it.
void MyHTTPConnection::writeHeld(const uint8_t* data, size_t size) {
    if (!file_) return;
    heldBack_.append(reinterpret_cast<const char*>(data), size);
    size_t keep = closingDelimiter_.size();
    if (heldBack_.size() <= keep) return;
    size_t out = heldBack_.size() - keep;
    if (std::fwrite(heldBack_.data(), 1, out, file_) != out) {
        fail(500, "The file could not be written");
        return;
    }
    heldBack_.erase(0, out);
}

HttpResponsePtr MyHTTPConnection::finishUpload() {
    auto failure = [](int status, const std::string& text) { return HttpResponse::data(text + "\n", status); };
    if (failStatus_) return failure(failStatus_, failText_);
    if (!postHeaderOK) return failure(400, "The body has no part header");
    if (heldBack_ != closingDelimiter_) {
        fail(400, "The body does not end with its closing delimiter");
        return failure(failStatus_, failText_);
    }
    bool written = file_ && std::fflush(file_) == 0;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!written) {
        fail(500, "The file could not be written");
        return failure(failStatus_, failText_);
    }
    // Another upload may have finished the same track meanwhile.
    if (files::exists(savedFilePath) && belongsToAnotherTrack(fileName_)) {
        fail(409, "A track in the library already has the file " + fileName_);
        return failure(failStatus_, failText_);
    }
    if (std::rename(tempPath_.c_str(), savedFilePath.c_str()) != 0) {
        fail(500, "The file could not be stored");
        return failure(failStatus_, failText_);
    }
    tempPath_.clear();

    if (paths::extension(fileName_) == "xml") {
        auto media = TransferredMedia::initWithDataFile(fileName_);
        auto result = media->process();
        Utils::sendNotification(kSongDone, sender_);
        if (result == TransferredMedia::Result::AlreadyInLibrary) return failure(409, TransferredMedia::describe(result));
        if (result != TransferredMedia::Result::Added) return failure(422, TransferredMedia::describe(result));
    } else {
        Utils::sendNotification(kTransferDone, sender_);
    }
    return nullptr;
}

HttpResponsePtr MyHTTPConnection::httpResponseForMethod(const std::string&, const std::string&) {
    HttpResponsePtr response;
    try {
        if (uploading_) response = finishUpload();
        if (!response) response = routeResponse(request().path);
    } catch (const std::exception& e) {
        QV_WARN("Desktop transfer failed: %s", e.what());
        response = HttpResponse::data("The upload could not be finished\n", 500);
    }
    resetUpload();
    return response;
}

void MyHTTPConnection::connectionDidDie() { resetUpload(); }
