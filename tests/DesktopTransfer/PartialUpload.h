// An upload to the desktop-transfer server that stops part-way, as a desktop program or a browser
// does when it is killed or its network goes: the request declares a body of `declared` bytes,
// sends the first `sent` of them (the part header of a file named `fileName`, then filler) and
// holds the connection until cutOff() or the object's end closes it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace dttest {

class PartialUpload {
public:
    PartialUpload(uint16_t port, const std::string& fileName, size_t declared, size_t sent) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            cutOff();
            return;
        }
        std::string body = "--kelvora\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        if (body.size() < sent) body.append(sent - body.size(), '\x40');
        std::string request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=kelvora\r\n"
                              "Content-Length: " + std::to_string(declared) + "\r\n\r\n" + body;
        for (size_t at = 0; at < request.size();) {
            ssize_t n = ::send(fd_, request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                cutOff();
                return;
            }
            at += size_t(n);
        }
    }
    ~PartialUpload() { cutOff(); }
    PartialUpload(const PartialUpload&) = delete;
    PartialUpload& operator=(const PartialUpload&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Closes the connection with the body unfinished.
    void cutOff() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace dttest
