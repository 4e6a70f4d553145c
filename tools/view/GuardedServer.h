#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace jorvane::view {

// What a server holds at once and how long it waits for a client.
struct ConnectionLimits {
    int connections = 512;  // open at once; the next is answered 503 and closed
    int streams = 8;        // requests for streamPath served at once; more get 503
    std::string streamPath = "/events";
    std::string streamsFullText = "too many streams open\n";
    std::size_t requestBytes = 16 * 1024;  // a request's line, headers and body
    // All of a request must arrive within this, counted from its first byte
    // (from the connection's start for its first request).
    std::chrono::milliseconds requestTimeout{5000};
    std::chrono::milliseconds idleTimeout{2000};  // between two requests on one connection
    // A client that takes no byte of its answer for this long is dropped.
    std::chrono::milliseconds writeTimeout{5000};
    int workers = 4;  // for the requests other than streams
};

// An httplib::Server whose workers never wait for a client. Its own poll
// loop holds every connection until a whole request has arrived and drains
// every answer the socket did not take at once; a worker gets a request
// only once it is complete and hands the connection back as soon as it has
// answered. Only the streams (the requests for streamPath) write from their
// worker, which have a pool of their own of `streams` threads.
class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits);
    ~GuardedServer() override;

    // Every answer's headers, the refusals of the poll loop included.
    void setAnswerHeaders(const httplib::Headers& headers);

    // The bytes in [data, data + size) outlive the server: what a client has
    // not yet taken of them is kept as a reference, not a copy.
    void addLastingBytes(const char* data, std::size_t size);

    // Once bound: room for more connections waiting to be accepted.
    void widenBacklog();

    // Until listen_after_bind() serves (stop() before that would not end it).
    // @throw std::runtime_error when it does not within the time
    void waitUntilServing(std::chrono::milliseconds limit);

protected:
    bool process_and_close_socket(socket_t sock) override;

private:
    class Gate;

    bool answer(httplib::Stream& stream, bool closeConnection, bool& connectionClosed);

    std::unique_ptr<Gate> gate_;
};

}  // namespace jorvane::view
