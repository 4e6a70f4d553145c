/*
 * Puts a poll loop between httplib's accept loop and its request handling, so that idle or slow
 * clients hold no worker thread. An accepted socket goes to Gate::adopt, and the loop gathers
 * bytes until frameOf sees a whole request. A worker then runs httplib on that request through a
 * ConnectionStream and hands the connection back, and the loop sends what is left of the answer.
 * Connections pass between threads through lists under mutex_ and an eventfd that wakes the loop.
 * Headers and lasting bytes are read without a lock, so they must be set before serving starts.
 */
#include "view/GuardedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace jorvane::view {

namespace {

using Clock = std::chrono::steady_clock;

// httplib listens with a backlog of 5: a burst of clients would wait for
// SYN retries (a second and more) before the poll loop even sees them.
constexpr int kBacklog = 512;
// After a refusal the client may still be sending; reading on a little
// before closing lets it see the answer instead of a reset.
constexpr auto kLinger = std::chrono::milliseconds(1000);
// Size of the stack buffer for one recv; longer input takes several rounds.
constexpr std::size_t kReadChunk = 4096;

// A part of an answer not yet sent: a copy, or a view of lasting bytes.
struct Chunk {
    std::string owned;
    const char* lasting = nullptr;
    std::size_t size = 0;
    std::size_t sent = 0;
    // Worked out at each call, because a pointer kept into owned could go stale when the chunk is
    // moved into the queue.
    const char* data() const { return lasting != nullptr ? lasting : owned.data(); }
};

// A connection goes from reading to serving to writing, then back to reading or on to lingering
// before it is closed. A refusal skips serving.
struct Connection {
    enum class State { kReading, kServing, kWriting, kLingering };

    explicit Connection(int socket) : fd(socket) {}

    const int fd;
    // Only the poll loop changes the state; a worker owns the rest while
    // the state is kServing.
    State state = State::kReading;
    // What expires depends on the state: the request's arrival, an idle wait, a stalled send or
    // the linger. It is ignored while a worker serves.
    Clock::time_point deadline;
    bool idle = false;  // waiting for the first byte of a next request
    std::string in;     // received, not yet answered
    // Length of the request being served, at the front of in; bytes behind it belong to the next
    // request.
    std::size_t requestEnd = 0;
    std::deque<Chunk> out;
    int answered = 0;
    bool peerDone = false;  // the client will send no more
    // Makes flush end in a linger instead of waiting for another request.
    bool closeAfter = false;
    bool stream = false;
};

// Adds the flag to those already set. The loop depends on it: recv and send must return EAGAIN, or
// one client would hold up the others.
bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// True only if the socket can take bytes: a time-out, an error or a hang-up gives false. A poll
// interrupted by a signal starts again with the full limit.
bool waitWritable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// For another address family the ip becomes empty and the port keeps its value.
void addressOf(const sockaddr_storage& a, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What the poll loop needs of a request before a worker may have it.
struct RequestFrame {
    enum class Kind { kIncomplete, kComplete, kRefused };
    Kind kind = Kind::kIncomplete;
    std::size_t end = 0;  // of the request in the buffer
    std::string target;
    bool get = false;
    int status = 0;  // kRefused
    std::string reason;
};

// Finds where the first request in the buffer ends without parsing it fully. With headers of 100
// bytes, blank line included, and a Content-Length of 20, end is 120; a buffer of 110 bytes is
// still incomplete.
RequestFrame frameOf(const std::string& in, std::size_t limit) {
    RequestFrame f;
    const std::size_t headerEnd = in.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        // The receiver stops reading at the limit, so the end of these headers could no longer
        // arrive.
        if (in.size() >= limit) {
            f.kind = RequestFrame::Kind::kRefused;
            f.status = 431;
            f.reason = "the request's headers exceed " + std::to_string(limit / 1024) + " KB\n";
        }
        return f;
    }
    const std::size_t bodyStart = headerEnd + 4;
    // Keeps the last header's line break, so that each line ends in one and the searches below
    // find it. Lowering makes header names match in any case and leaves offsets unchanged.
    const std::string head = lowered(in.substr(0, headerEnd + 2));
    const std::size_t lineEnd = head.find("\r\n");
    // Taken from the original bytes, as the method and the target are case-sensitive.
    const std::string line = in.substr(0, lineEnd);
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) {
        f.get = line.compare(0, space, "GET") == 0;
        const std::size_t targetEnd = line.find(' ', space + 1);
        f.target = line.substr(space + 1, targetEnd == std::string::npos ? std::string::npos
                                                                         : targetEnd - space - 1);
    }
    // Holds for the early returns below; passing the checks replaces it.
    f.kind = RequestFrame::Kind::kRefused;
    if (head.find("\r\ntransfer-encoding:") != std::string::npos) {
        f.status = 411;
        f.reason = "a request body needs a Content-Length\n";
        return f;
    }
    // Stays zero without a Content-Length, so the request ends with its headers.
    std::size_t length = 0;
    // The leading line break ties the name to the start of a line, so a longer name ending the
    // same way does not match.
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) {
        const std::size_t valueAt = at + std::strlen("\r\ncontent-length:");
        std::string value = head.substr(valueAt, head.find("\r\n", valueAt) - valueAt);
        // A value of blanks alone becomes empty here, and the check below refuses it.
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        // Nine digits at most: whatever the limit, stoul cannot overflow.
        if (value.empty() || value.size() > 9 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            f.status = 400;
            f.reason = "the Content-Length is not a number of a sensible size\n";
            return f;
        }
        length = std::stoul(value);
    }
    // Judged from the announced length, so an oversized body is refused before it arrives.
    if (bodyStart + length > limit) {
        f.status = 413;
        f.reason = "the request exceeds " + std::to_string(limit / 1024) + " KB\n";
        return f;
    }
    f.kind = in.size() >= bodyStart + length ? RequestFrame::Kind::kComplete
                                             : RequestFrame::Kind::kIncomplete;
    f.end = bodyStart + length;
    return f;
}

// Without a question mark find gives npos and the whole target is the path; "/a?b=1" gives "/a".
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

const char* reasonOf(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        // Of the statuses passed in here, only 503 has no case of its own.
        default:
            return "Service Unavailable";
    }
}

}  // namespace

// The poll loop, its connections and the two pools of workers.
class GuardedServer::Gate {
public:
    Gate(GuardedServer& server, ConnectionLimits limits)
        : server_(server), limits_(std::move(limits)) {}

    ~Gate() { stop(); }

    const ConnectionLimits& limits() const { return limits_; }

    // Flattened once into header lines, because refusals are written without httplib and must
    // carry the same headers.
    void setHeaders(const httplib::Headers& headers) {
        headerText_.clear();
        for (const auto& h : headers) {
            headerText_ += h.first + ": " + h.second + "\r\n";
        }
    }

    // The bytes must outlive the answers that use them: queued chunks point into them instead of
    // copying.
    void addLasting(const char* data, std::size_t size) { lasting_.emplace_back(data, size); }

    // The whole piece must lie inside one registered range; a partial overlap is copied like any
    // other data.
    bool isLasting(const char* data, std::size_t size) const {
        return std::any_of(lasting_.begin(), lasting_.end(), [&](const auto& range) {
            return data >= range.first && data + size <= range.first + range.second;
        });
    }

    // Does nothing when already running. The lock is held throughout, so a waiter cannot see
    // running_ before the pools and the thread exist.
    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            return;
        }
        // Non-blocking, so that the loop's draining read ends once the counter is empty and a
        // signal never waits.
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) {
            throw std::runtime_error("cannot create the view's wake-up event");
        }
        stopping_ = false;
        requests_ = std::make_unique<httplib::ThreadPool>(std::max(1, limits_.workers));
        streams_ = std::make_unique<httplib::ThreadPool>(std::max(1, limits_.streams));
        thread_ = std::thread([this] { run(); });
        running_ = true;
        serving_.notify_all();
    }

    // The predicate is tested before waiting, so a start that came first is not missed.
    void waitUntilRunning(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!serving_.wait_for(lock, limit, [this] { return running_; })) {
            throw std::runtime_error("the view's server did not start serving");
        }
    }

    // Ends the loop first, then the workers, and closes sockets last. Clearing running_ under the
    // lock lets one caller through; later calls return at once, which the destructors rely on.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_) {
                return;
            }
            running_ = false;
            stopping_ = true;
        }
        // The loop may be in a poll without a time-out. Once it is joined, connections_ can be
        // used from this thread.
        wakeUp();
        thread_.join();
        // A stream's worker may wait on its socket: the shutdown ends that.
        for (const auto& entry : connections_) {
            ::shutdown(entry.first, SHUT_RDWR);
        }
        // The pools finish before wake_ is closed and connections_ cleared, since a worker still
        // uses both as it hands its connection back.
        requests_->shutdown();
        streams_->shutdown();
        // Sockets adopted after the loop's last pass enter connections_ here, so the closing below
        // covers them too.
        takeHandedOver(Clock::now());
        for (const auto& entry : connections_) {
            ::close(entry.first);
        }
        connections_.clear();
        open_ = 0;
        ::close(wake_);
        wake_ = -1;
    }

    // From the accept thread; never blocks.
    void adopt(int fd) {
        // The refusal gets a single attempt that does not wait: the socket may still be blocking,
        // and this thread has to go on accepting.
        if (open_.load() >= limits_.connections || !setNonBlocking(fd)) {
            const std::string refusal =
                refusalOf(503, "the view has " + std::to_string(limits_.connections) +
                                   " connections open, as many as it serves\n");
            ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return;
        }
        // Counted before the loop knows the socket, so a burst of clients cannot slip past the
        // limit in between.
        ++open_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            adopted_.push_back(fd);
        }
        wakeUp();
    }

private:
    // The request of a connection, as httplib reads and answers it.
    class ConnectionStream : public httplib::Stream {
    public:
        ConnectionStream(Gate& gate, Connection& c) : gate_(gate), c_(c) {}

        // Reading ends at this request's last byte, so httplib cannot run into the next one.
        bool is_readable() const override { return read_ < c_.requestEnd; }

        bool is_writable() const override {
            // An ordinary answer can be written until the socket breaks, since what does not fit
            // is queued. A stream has to wait for room.
            return !broken_ && (!c_.stream || waitWritable(c_.fd, gate_.limits().writeTimeout));
        }

        ssize_t read(char* ptr, std::size_t size) override {
            const std::size_t n = std::min(size, c_.requestEnd - read_);
            std::memcpy(ptr, c_.in.data() + read_, n);
            read_ += n;
            return static_cast<ssize_t>(n);
        }

        // Takes the whole piece or fails. If the socket accepts 4000 of 10000 bytes of an ordinary
        // answer, the other 6000 are queued for the poll loop and 10000 is returned, which frees
        // the worker from a slow reader.
        ssize_t write(const char* ptr, std::size_t size) override {
            if (broken_) {
                return -1;
            }
            // Sends directly only when nothing is queued; otherwise these bytes would overtake
            // earlier ones.
            std::size_t sent = c_.out.empty() ? sendSome(ptr, size) : 0;
            if (broken_) {
                return -1;
            }
            if (c_.stream) {
                // A stream waits for its page, up to the write time-out.
                while (sent < size) {
                    // The limit applies to each wait, so a stream may last as long as its client
                    // keeps reading.
                    if (!waitWritable(c_.fd, gate_.limits().writeTimeout)) {
                        broken_ = true;
                        return -1;
                    }
                    sent += sendSome(ptr + sent, size - sent);
                    if (broken_) {
                        return -1;
                    }
                }
            } else if (sent < size) {
                Chunk chunk;
                chunk.size = size - sent;
                // Large lasting content is queued as a pointer and costs no copy per client.
                if (gate_.isLasting(ptr + sent, chunk.size)) {
                    chunk.lasting = ptr + sent;
                } else {
                    chunk.owned.assign(ptr + sent, chunk.size);
                }
                c_.out.push_back(std::move(chunk));
            }
            return static_cast<ssize_t>(size);
        }

        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            sockaddr_storage a{};
            socklen_t length = sizeof a;
            if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
                addressOf(a, ip, port);
            }
        }

        void get_local_ip_and_port(std::string& ip, int& port) const override {
            sockaddr_storage a{};
            socklen_t length = sizeof a;
            if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
                addressOf(a, ip, port);
            }
        }

        socket_t socket() const override { return c_.fd; }

        bool broken() const { return broken_; }

    private:
        std::size_t sendSome(const char* ptr, std::size_t size) {
            std::size_t sent = 0;
            while (sent < size) {
                // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE
                // that could end the process.
                const ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    // A full socket buffer only stops the sending; other errors mark the stream
                    // broken for good.
                    broken_ = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                    break;
                }
            }
            return sent;
        }

        Gate& gate_;
        Connection& c_;
        std::size_t read_ = 0;
        bool broken_ = false;
    };

    void wakeUp() {
        // Signals add up in the eventfd's counter, so several before the loop wakes cost one pass.
        const std::uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
            // Already signalled: the counter is full, the loop wakes anyway.
        }
    }

    // Announces the close and the exact body length in bytes, so the client knows where the answer
    // ends.
    std::string refusalOf(int status, const std::string& text) const {
        return "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
               std::to_string(text.size()) + "\r\nConnection: close\r\n" + headerText_ + "\r\n" +
               text;
    }

    // Each pass takes in handed-over connections, polls those no worker has, handles readiness,
    // then deadlines, and closes last.
    void run() {
        std::vector<pollfd> fds;
        std::vector<Connection*> polled;
        while (true) {
            takeHandedOver(Clock::now());
            if (stopping_) {
                return;
            }
            // The wake-up event has slot 0, so polled[i] belongs to fds[i + 1].
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            polled.clear();
            auto next = Clock::time_point::max();
            for (const auto& entry : connections_) {
                Connection& c = *entry.second;
                // A worker owns this connection now; its return through returned_ brings it back
                // into the poll.
                if (c.state == Connection::State::kServing) {
                    continue;
                }
                const short events = c.state == Connection::State::kWriting ? POLLOUT : POLLIN;
                fds.push_back(pollfd{c.fd, events, 0});
                polled.push_back(&c);
                next = std::min(next, c.deadline);
            }
            int timeout = -1;
            if (next != Clock::time_point::max()) {
                // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the loop spin until the
                // deadline. A deadline already past gives 0.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
                timeout = static_cast<int>(std::max<decltype(left)>(0, left));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                // One read resets the counter, and the next fails with EAGAIN, ending the loop.
                while (::read(wake_, &count, sizeof count) > 0) {
                }
            }
            const auto now = Clock::now();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (fds[i + 1].revents != 0) {
                    onReady(*polled[i], now);
                }
            }
            for (const auto& entry : connections_) {
                Connection& c = *entry.second;
                // Checked after readiness, as onReady may have moved the deadline or given the
                // connection to a worker.
                if (c.state != Connection::State::kServing && c.deadline <= now) {
                    onDeadline(c, now);
                }
            }
            // Removal waits until here because the loops above hold pointers and iterators into
            // connections_.
            closeFinished();
        }
    }

    void takeHandedOver(Clock::time_point now) {
        std::vector<int> fresh;
        std::vector<Connection*> back;
        {
            // The lists are swapped out so that the lock is free again before any socket work.
            std::lock_guard<std::mutex> lock(mutex_);
            fresh.swap(adopted_);
            back.swap(returned_);
        }
        for (const int fd : fresh) {
            auto c = std::make_unique<Connection>(fd);
            c->deadline = now + limits_.requestTimeout;
            connections_.emplace(fd, std::move(c));
        }
        for (Connection* c : back) {
            // With the server stopping, a returned connection must not wait for another request.
            if (stopping_) {
                c->closeAfter = true;
            }
            afterServing(*c, now);
        }
    }

    void onReady(Connection& c, Clock::time_point now) {
        switch (c.state) {
            case Connection::State::kWriting:
                flush(c, now);
                break;
            case Connection::State::kLingering:
                discard(c);
                break;
            case Connection::State::kReading:
                receive(c, now);
                break;
            case Connection::State::kServing:
                break;
        }
    }

    void onDeadline(Connection& c, Clock::time_point now) {
        // A request that has begun gets an answer saying why; other expired connections are closed
        // silently.
        if (c.state == Connection::State::kReading && !c.in.empty()) {
            refuse(c, 408,
                   "the request did not arrive within " +
                       std::to_string(limits_.requestTimeout.count()) + " ms\n",
                   now);
        } else {
            finish(c);  // idle, a stalled reader or the end of a linger
        }
    }

    // Reads until the socket is empty, the limit is reached or the client has finished, then
    // examines what is there.
    void receive(Connection& c, Clock::time_point now) {
        char buffer[kReadChunk];
        while (c.in.size() < limits_.requestBytes && !c.peerDone) {
            const std::size_t room = std::min(sizeof buffer, limits_.requestBytes - c.in.size());
            const ssize_t n = ::recv(c.fd, buffer, room, 0);
            if (n > 0) {
                // The first byte of a next request replaces the idle time by the request time.
                // Later bytes do not extend it, so the limit covers the whole request.
                if (c.idle) {
                    c.idle = false;
                    c.deadline = now + limits_.requestTimeout;
                }
                c.in.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                // Not a reason to close yet: a client may end its sending side and still wait for
                // the answer.
                c.peerDone = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                finish(c);
                return;
            }
        }
        examine(c, now);
    }

    // Hands a complete request to a worker, refuses a bad one, or waits.
    void examine(Connection& c, Clock::time_point now) {
        const RequestFrame f = frameOf(c.in, limits_.requestBytes);
        if (f.kind == RequestFrame::Kind::kRefused) {
            refuse(c, f.status, f.reason, now);
            return;
        }
        if (f.kind == RequestFrame::Kind::kIncomplete) {
            // The missing part can no longer come.
            if (c.peerDone) {
                finish(c);
            }
            return;
        }
        c.requestEnd = f.end;
        c.stream = f.get && pathOf(f.target) == limits_.streamPath;
        if (c.stream) {
            // Only the poll loop raises this count, so the test and the increment need no lock;
            // workers can only lower it in between.
            if (busyStreams_.load() >= limits_.streams) {
                refuse(c, 503, limits_.streamsFullText, now);
                return;
            }
            ++busyStreams_;
        }
        // Set before the hand-over, since the worker may start at once. From then on the loop
        // leaves the connection alone.
        c.state = Connection::State::kServing;
        // The pointer stays valid: connections_ owns the object on the heap and does not drop it
        // while it is being served.
        Connection* serving = &c;
        (c.stream ? *streams_ : *requests_).enqueue([this, serving] { serve(*serving); });
    }

    // On a worker: the request is whole in c.in.
    void serve(Connection& c) {
        ConnectionStream stream(*this, c);
        // Tells httplib to announce the close. With a keep-alive maximum of 5, the request that
        // finds answered at 4 is the last.
        const bool last = stopping_ || c.peerDone ||
                          c.answered + 1 >= static_cast<int>(server_.keep_alive_max_count_);
        bool closed = false;
        bool ok = false;
        try {
            ok = server_.answer(stream, last, closed);
        } catch (...) {
            ok = false;  // httplib answers a handler's exceptions; this is anything else
        }
        // Removes just this request; a following one that has already arrived stays for examine.
        c.in.erase(0, c.requestEnd);
        c.requestEnd = 0;
        ++c.answered;
        c.closeAfter = !ok || closed || last || stream.broken();
        if (c.stream) {
            --busyStreams_;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Must be the worker's last touch of the connection, which belongs to the poll loop
            // from here on.
            returned_.push_back(&c);
        }
        wakeUp();
    }

    // Runs on the poll loop. The answer may have gone out already; flush then moves straight to
    // the next state.
    void afterServing(Connection& c, Clock::time_point now) {
        if (c.in.empty()) {
            std::string().swap(c.in);  // an idle connection keeps no buffer
        }
        c.state = Connection::State::kWriting;
        c.deadline = now + limits_.writeTimeout;
        flush(c, now);
    }

    // Drops the received bytes, as after a refusal nothing more on this connection is answered.
    void refuse(Connection& c, int status, const std::string& text, Clock::time_point now) {
        Chunk chunk;
        chunk.owned = refusalOf(status, text);
        chunk.size = chunk.owned.size();
        c.out.push_back(std::move(chunk));
        std::string().swap(c.in);
        c.closeAfter = true;
        c.state = Connection::State::kWriting;
        c.deadline = now + limits_.writeTimeout;
        flush(c, now);
    }

    void flush(Connection& c, Clock::time_point now) {
        while (!c.out.empty()) {
            Chunk& chunk = c.out.front();
            const ssize_t n =
                ::send(c.fd, chunk.data() + chunk.sent, chunk.size - chunk.sent, MSG_NOSIGNAL);
            if (n > 0) {
                chunk.sent += static_cast<std::size_t>(n);
                // Renewed with each bit of progress, so the time-out limits a stall and not the
                // length of the answer.
                c.deadline = now + limits_.writeTimeout;
                if (chunk.sent == chunk.size) {
                    c.out.pop_front();
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                finish(c);
                return;
            }
        }
        if (c.closeAfter) {
            ::shutdown(c.fd, SHUT_WR);
            // The sending side is closed after the answer; the socket stays open to take in what
            // the client still sends.
            c.state = Connection::State::kLingering;
            // Takes the shorter time: a request time-out of 300 ms ends the linger after 300 ms.
            c.deadline = now + std::min<Clock::duration>(kLinger, limits_.requestTimeout);
            return;
        }
        c.state = Connection::State::kReading;
        c.idle = c.in.empty();
        c.deadline = now + (c.idle ? limits_.idleTimeout : limits_.requestTimeout);
        // Needed because poll reports new bytes on the socket, not those already in the buffer. It
        // also finishes an idle connection whose client is done.
        examine(c, now);  // a request sent before the answer went out
    }

    // Reads and drops until the client closes, an error occurs or the socket is empty for now; the
    // linger's deadline is not renewed.
    void discard(Connection& c) {
        char buffer[kReadChunk];
        while (true) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0 || (n < 0 && errno == EINTR)) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            finish(c);
            return;
        }
    }

    // Only notes the socket, so callers may go on using the connection during this pass. A socket
    // may be noted twice.
    void finish(Connection& c) { finished_.push_back(c.fd); }

    void closeFinished() {
        for (const int fd : finished_) {
            // Succeeds once per socket, so a double entry neither closes a reused descriptor nor
            // lowers the count twice.
            if (connections_.erase(fd) > 0) {
                ::close(fd);
                --open_;
            }
        }
        finished_.clear();
    }

    GuardedServer& server_;
    // Constant after construction, so the threads share it without a lock.
    const ConnectionLimits limits_;
    std::string headerText_;
    std::vector<std::pair<const char*, std::size_t>> lasting_;

    std::mutex mutex_;  // guards what the other threads hand over, and running_
    std::condition_variable serving_;
    bool running_ = false;
    std::vector<int> adopted_;
    // Borrowed pointers; connections_ keeps the ownership.
    std::vector<Connection*> returned_;
    int wake_ = -1;

    std::atomic<bool> stopping_{false};
    // Includes adopted sockets still waiting for the loop, so it can exceed the size of
    // connections_.
    std::atomic<int> open_{0};
    std::atomic<int> busyStreams_{0};
    std::thread thread_;
    std::unique_ptr<httplib::ThreadPool> requests_;
    std::unique_ptr<httplib::ThreadPool> streams_;

    // The poll loop's own.
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::vector<int> finished_;
};

namespace {

// httplib's accept loop hands every connection over at once, on its own
// thread: the poll loop takes it from there.
class InlineQueue : public httplib::TaskQueue {
public:
    // httplib calls shutdown when its accept loop ends, and that is how stopping the server stops
    // the gate.
    explicit InlineQueue(std::function<void()> onShutdown) : onShutdown_(std::move(onShutdown)) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { onShutdown_(); }

private:
    std::function<void()> onShutdown_;
};

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits)
    : gate_(std::make_unique<Gate>(*this, std::move(limits))) {
    // httplib counts in whole seconds: an idle time of 500 ms becomes 0 here and is raised to 1.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(gate_->limits().idleTimeout);
    set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(idle.count())));
    set_payload_max_length(gate_->limits().requestBytes);
    // httplib calls this when it begins to listen, so the gate starts with it. httplib takes
    // ownership of the returned queue.
    new_task_queue = [this] {
        gate_->start();
        return new InlineQueue([this] { gate_->stop(); });
    };
}

GuardedServer::~GuardedServer() {
    // Accepting ends first, so no new socket reaches the gate while it shuts down.
    stop();
    gate_->stop();
}

void GuardedServer::setAnswerHeaders(const httplib::Headers& headers) {
    // Set in both places: httplib adds them to its own answers, the gate to its refusals.
    set_default_headers(headers);
    gate_->setHeaders(headers);
}

void GuardedServer::addLastingBytes(const char* data, std::size_t size) {
    gate_->addLasting(data, size);
}

// Calling listen again on a listening socket changes its backlog, so the socket must be bound
// already.
void GuardedServer::widenBacklog() { ::listen(svr_sock_, kBacklog); }

void GuardedServer::waitUntilServing(std::chrono::milliseconds limit) {
    gate_->waitUntilRunning(limit);
}

// Despite the name nothing is processed or closed on the normal path here: the gate takes over the
// socket and closes it later.
bool GuardedServer::process_and_close_socket(socket_t sock) {
    gate_->adopt(sock);
    return true;
}

// Gives the gate's workers access to httplib's request handling, with no hook for setting up the
// request.
bool GuardedServer::answer(httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
    return process_request(stream, closeConnection, connectionClosed, nullptr);
}

}  // namespace jorvane::view
