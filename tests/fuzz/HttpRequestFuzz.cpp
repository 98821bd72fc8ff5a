// The readers of HTTP requests fed any bytes. The input is one peer's request stream over a
// loopback connection, sent to the desktop-transfer server (its own multipart reading, into a
// documents folder of its own) and to a server of the kit (platform/net/HttpServer.h) whose
// connections read bodies as the party server does: the boundary from the Content-Type, the
// multipart body in the pieces the kit hands over, the query of the target. Then the same helpers on the input's own
// lines and the multipart reader once more in pieces of sizes the input chooses, so that each
// place a delimiter may be split is met; and the desktop transfer's disposition reading.
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Library/LibraryServices.h"
#include "Library/Playlists.h"
#include "Networking/MyHTTPConnection.h"
#include "Networking/MyHttpServer.h"
#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/MultipartBodyReader.h"
#include "platform/net/HttpConnection.h"
#include "platform/net/HttpResponse.h"
#include "platform/net/HttpServer.h"
#include "platform/net/ServiceDirectory.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

namespace {

using platform::net::HttpConnection;
using platform::net::HttpResponse;
using platform::net::HttpResponsePtr;

// Where the body readers write file parts: emptied after every input.
const std::string& partsFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string f = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv_fuzz_parts_" + std::to_string(::getpid());
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

void emptyPartsFolder() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(partsFolder(), ec)) std::filesystem::remove_all(e.path(), ec);
}

class TakingConnection : public HttpConnection {
public:
    bool supportsMethod(const std::string&, const std::string&) override { return true; }
    HttpResponsePtr prepareForBodyWithSize(uint64_t) override {
        auto boundary = stringForHTTPHeaderParameter(request().header("Content-Type"), "boundary");
        body_ = std::make_unique<MultipartBodyReader>(boundary.value_or(""), partsFolder());
        return nullptr;
    }
    void processBodyData(const uint8_t* data, size_t size) override {
        if (body_) body_->addData(reinterpret_cast<const char*>(data), size);
    }
    HttpResponsePtr httpResponseForMethod(const std::string&, const std::string& uri) override {
        size_t fields = dictionaryWithHTTPGetParameters(uri).size();
        if (body_) {
            body_->finish();
            fields += body_->fields().size();
            body_.reset();
        }
        return HttpResponse::data(std::to_string(fields) + "\n", 200);
    }

private:
    std::unique_ptr<MultipartBodyReader> body_;
};

platform::net::HttpServer& server() {
    static platform::net::HttpServer* s = [] {
        auto* made = new platform::net::HttpServer();
        made->setConnectionClass<TakingConnection>();
        made->setInterface("127.0.0.1");
        made->setMaxBodyBytes(1 << 20);
        made->setHeaderTimeoutSec(2);
        made->setIdleTimeoutSec(2);
        std::string error;
        if (!made->start(&error)) std::abort();
        return made;
    }();
    return *s;
}

// A library with no decks to ask about and nothing to log.
class QuietServices : public LibraryServices {
public:
    bool isChannelAudible(int) override { return false; }
    void presentAlert(const std::shared_ptr<ConfirmChannelPlayingAlert>&) override {}
    void logEvent(const std::string&, const platform::Value&) override {}
};

// The desktop-transfer server on a documents folder and a service registry of its own.
uint16_t transferPort() {
    static const uint16_t port = [] {
        const std::string root = partsFolder() + "_transfer";
        std::filesystem::create_directories(root + "/docs");
        std::filesystem::create_directories(root + "/registry");
        ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, (root + "/registry").c_str(), 1);
        platform::paths::setDocumentsFolder(root + "/docs");
        LibraryServices::setShared(std::make_shared<QuietServices>());
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        static PlaylistsPtr library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
        static MyHttpServerPtr server = MyHttpServer::init();
        server->httpServer().setInterface("127.0.0.1");
        server->setPorts({"0"});
        if (!server->startStopServer(true)) std::abort();
        return server->httpServer().port();
    }();
    return port;
}

// The input sent as one connection's bytes to the port; then what the server answers is read to
// its end.
void sendTo(uint16_t port, const uint8_t* data, size_t size) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server closed the connection: it has read what it takes
        at += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sendTo(server().port(), data, size);
    sendTo(transferPort(), data, size);
    platform::RunLoop::main().runUntilIdle();

    const std::string text(reinterpret_cast<const char*>(data), size);
    // The first line as a request target and a header value; each line as a header line and a
    // part's disposition line.
    const std::string first = text.substr(0, text.find('\n'));
    (void)dictionaryWithHTTPGetParameters(first);
    (void)stringForHTTPHeaderParameter(first, "boundary");
    (void)platform::net::HttpRequest::headerParameter(first, "boundary");
    for (size_t at = 0, lines = 0; at < text.size() && lines < 64; ++lines) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        (void)stringForHTTPHeaderValue(line);
        (void)stringForHTTPHeaderParameter(stringForHTTPHeaderValue(line), "name");
        (void)MyHTTPConnection::fileNameFromDisposition(line);
        at = end + 1;
    }

    // The multipart reader: the boundary is the first line's text after "boundary=" (or the
    // first line), the body the rest, in pieces of 1 to 64 bytes by the input's own bytes.
    const size_t cut = first.size() < text.size() ? first.size() + 1 : text.size();
    const size_t named = first.find("boundary=");
    const std::string boundary = named == std::string::npos ? first : first.substr(named + 9);
    {
        MultipartBodyReader reader(boundary, partsFolder());
        size_t at = cut, k = 0;
        while (at < text.size()) {
            const size_t piece = std::min(text.size() - at, size_t(uint8_t(text[k++ % text.size()]) % 64 + 1));
            reader.addData(text.data() + at, piece);
            at += piece;
        }
        reader.finish();
        for (const auto& field : reader.fields()) (void)field;
    }
    emptyPartsFolder();
    return 0;
}
