#pragma once

// A bare TCP client of the view, for streams read (or not read) at will.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace jorvane_test {

class RawClient {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer, so that a
    // client that stops reading stalls the sender soon.
    RawClient(int port, const std::string& path, int receiveBuffer = 0)
        : RawClient(port, receiveBuffer, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") {}

    // Sends the request as it is (nothing when empty).
    RawClient(int port, int receiveBuffer, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) {
            throw std::runtime_error("socket");
        }
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
        if (!send(request)) {
            ::close(fd_);
            throw std::runtime_error("cannot send the request");
        }
    }
    ~RawClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False once the peer has gone.
    bool send(const std::string& text) {
        return text.empty() || ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(text.size());
    }

    // The socket, for the caller to close.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // True once the peer has closed (after readFor() saw it).
    bool closed() const { return closed_; }

    // Everything that arrives within the time (less when the peer closes).
    std::string readFor(std::chrono::milliseconds limit) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return text;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[8192];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closed_ = true;
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// Counts overlapping matches, since the search resumes one character after each hit: "aaa" holds
// "aa" twice.
inline int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace jorvane_test
