// HttpResponse: what a connection answers to a request: a status, header fields and either bytes
// held in memory (a data response) or a file streamed from disk in pieces.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::net {

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
    std::string body;                                          // bytes of a data response
    // Bytes of a data response held elsewhere and shared (a reply kept for the next request):
    // sent from where they lie, with no copy made for the response. Taken instead of body when set.
    std::shared_ptr<const std::string> sharedBody;
    std::string filePath;                                      // a file response when not empty
    // A response still to be made: slow work (checking an upload, installing a song) that would
    // hold every other connection of the server if it ran on the server thread. The server runs
    // it on its worker thread and sends what it answers (none: 404).
    std::function<std::unique_ptr<HttpResponse>()> work;

    // A data response of the bytes.
    static std::unique_ptr<HttpResponse> data(std::string bytes, int status = 200,
                                              std::string contentType = "text/plain; charset=utf-8") {
        auto r = std::make_unique<HttpResponse>();
        r->status = status;
        r->body = std::move(bytes);
        if (!contentType.empty()) r->headers.emplace_back("Content-Type", std::move(contentType));
        return r;
    }
    // A data response of bytes shared with whoever keeps them (see sharedBody).
    static std::unique_ptr<HttpResponse> shared(std::shared_ptr<const std::string> bytes, int status = 200,
                                                std::string contentType = "text/plain; charset=utf-8") {
        auto r = data(std::string(), status, std::move(contentType));
        r->sharedBody = std::move(bytes);
        return r;
    }
    // A response that streams the file at path.
    static std::unique_ptr<HttpResponse> file(std::string path, std::string contentType = "application/octet-stream") {
        auto r = std::make_unique<HttpResponse>();
        r->filePath = std::move(path);
        r->headers.emplace_back("Content-Type", std::move(contentType));
        return r;
    }
    // A response made by work, off the server thread (see HttpServer.h).
    static std::unique_ptr<HttpResponse> later(std::function<std::unique_ptr<HttpResponse>()> work) {
        auto r = std::make_unique<HttpResponse>();
        r->work = std::move(work);
        return r;
    }
    // The standard reason phrase of a status ("Not Found").
    static const char* reasonPhrase(int status);
};

using HttpResponsePtr = std::unique_ptr<HttpResponse>;

}  // namespace platform::net
