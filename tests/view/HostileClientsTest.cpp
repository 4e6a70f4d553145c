// The view under clients that hold its connections: 200 event streams, 50
// headers sent a byte a second and 20 readers that stopped reading, all
// renewed as the server lets them go. A plain request must still be
// answered within a second, and the arm's line keep its exchange rate, for
// the view as orvane-sim and as jorvane monitor serve it. A measurement as
// much as a test: it prints its figures, and the rate takes the best of
// three tries.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ArmLine.h"
#include "RawClient.h"
#include "sim/SimView.h"
#include "view/ArmState.h"
#include "view/ViewServer.h"

namespace {

namespace view = jorvane::view;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kAllowed = 0.10;
constexpr auto kAnswerWithin = 1s;

// The hostile clients, driven by one thread of their own until stop().
class HostileLoad {
public:
    struct Counts {
        int streaming = 0;  // event streams that were answered 200
        int refused = 0;    // answers 503
        int timedOut = 0;   // answers 408
        int renewed = 0;    // connections opened again after the server closed them
    };

    HostileLoad(int port, int streams, int slowHeaders, int stalledReaders) : port_(port) {
        const auto now = Clock::now();
        for (int i = 0; i < streams; ++i) {
            clients_.push_back(Client{Kind::kStream});
        }
        for (int i = 0; i < slowHeaders; ++i) {
            clients_.push_back(Client{Kind::kSlowHeader});
        }
        for (int i = 0; i < stalledReaders; ++i) {
            clients_.push_back(Client{Kind::kStalledReader});
        }
        for (Client& c : clients_) {
            openClient(c, now);
        }
        thread_ = std::thread([this] { run(); });
    }

    ~HostileLoad() { stop(); }
    HostileLoad(const HostileLoad&) = delete;
    HostileLoad& operator=(const HostileLoad&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (Client& c : clients_) {
            closeOf(c);
        }
    }

    Counts counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

    int held(bool stalledReader) const {
        return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [&](const auto& c) {
            return c.fd.load() >= 0 && (c.kind == Kind::kStalledReader) == stalledReader;
        }));
    }

private:
    enum class Kind { kStream, kSlowHeader, kStalledReader };

    struct Client {
        explicit Client(Kind k) : kind(k) {}
        Client(Client&& other) noexcept : kind(other.kind), fd(other.fd.load()) {}

        Kind kind;
        std::atomic<int> fd{-1};
        std::string seen;  // the answer's first bytes
        std::size_t slowSent = 0;
        Clock::time_point next;  // the next byte, the next try or the renewal
    };

    static std::string slowHeader() {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'a');
    }

    void openClient(Client& c, Clock::time_point now) {
        const int receiveBuffer = c.kind == Kind::kStalledReader ? 2048 : 0;
        std::string request;
        if (c.kind == Kind::kStream) {
            request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        } else if (c.kind == Kind::kStalledReader) {
            request = "GET /three/three.min.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
        try {
            jorvane_test::RawClient raw(port_, receiveBuffer, request);
            c.fd = raw.release();
        } catch (const std::runtime_error&) {
            c.next = now + 100ms;  // try again soon
            return;
        }
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL, 0) | O_NONBLOCK);
        c.seen.clear();
        c.slowSent = 0;
        // A stalled reader never learns it was dropped: it is renewed after
        // the server's write time-out, so that twenty stay held.
        c.next = now + (c.kind == Kind::kStalledReader ? 5500ms : 0ms);
    }

    void closeOf(Client& c) {
        if (c.fd >= 0) {
            ::close(c.fd);
            c.fd = -1;
        }
    }

    void onClosed(Client& c, Clock::time_point now) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            counts_.refused += c.seen.rfind("HTTP/1.1 503", 0) == 0;
            counts_.timedOut += c.seen.rfind("HTTP/1.1 408", 0) == 0;
            ++counts_.renewed;
        }
        closeOf(c);
        c.next = now + 250ms;  // then renewed
    }

    void receive(Client& c, Clock::time_point now) {
        char buffer[16384];
        while (true) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (c.seen.size() < 16) {
                    c.seen.append(buffer, std::min<std::size_t>(16, static_cast<std::size_t>(n)));
                    if (c.kind == Kind::kStream && c.seen.rfind("HTTP/1.1 200", 0) == 0) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++counts_.streaming;
                    }
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            onClosed(c, now);
            return;
        }
    }

    void sendSlowByte(Client& c, Clock::time_point now) {
        static const std::string header = slowHeader();
        const char byte = header[c.slowSent % header.size()];
        if (::send(c.fd, &byte, 1, MSG_NOSIGNAL) == 1) {
            ++c.slowSent;
            c.next = now + 1s;
        } else {
            onClosed(c, now);
        }
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<Client*> polled;
        while (!stop_) {
            const auto now = Clock::now();
            fds.clear();
            polled.clear();
            for (Client& c : clients_) {
                if (c.fd < 0) {
                    if (now >= c.next) {
                        openClient(c, now);
                    }
                    continue;
                }
                if (c.kind == Kind::kStalledReader) {
                    if (now >= c.next) {
                        closeOf(c);
                        openClient(c, now);
                    }
                    continue;  // reads nothing
                }
                if (c.kind == Kind::kSlowHeader && now >= c.next) {
                    sendSlowByte(c, now);
                    if (c.fd < 0) {
                        continue;
                    }
                }
                fds.push_back(pollfd{c.fd, POLLIN, 0});
                polled.push_back(&c);
            }
            ::poll(fds.data(), fds.size(), 20);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    receive(*polled[i], Clock::now());
                }
            }
        }
    }

    const int port_;
    std::vector<Client> clients_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Counts counts_;
    std::thread thread_;
};

// A plain GET / every 100 ms from a fresh connection, as a browser asks.
class Prober {
public:
    explicit Prober(int port) : port_(port), thread_([this] { run(); }) {}
    ~Prober() { stop(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    int probes() const { return probes_; }
    int failures() const { return failures_; }
    double slowestSeconds() const { return slowest_; }

private:
    void run() {
        while (!stop_) {
            httplib::Client client("127.0.0.1", port_);
            client.set_connection_timeout(3);
            client.set_read_timeout(3);
            const auto start = Clock::now();
            const auto res = client.Get("/");
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            ++probes_;
            if (!res || res->status != 200 || res->body.find("id=\"arm3d\"") == std::string::npos) {
                ++failures_;
                std::fprintf(stderr, "GET / failed after %.3f s: %s\n", took,
                             res ? ("status " + std::to_string(res->status)).c_str()
                                 : httplib::to_string(res.error()).c_str());
            }
            slowest_ = std::max(slowest_.load(), took);
            std::this_thread::sleep_for(100ms);
        }
    }

    const int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0};
    std::atomic<int> failures_{0};
    std::atomic<double> slowest_{0.0};
    std::thread thread_;
};

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Who feeds the view: orvane-sim samples its own arm 50 times a second
// while a program drives the line; jorvane monitor posts every read.
struct Use {
    const char* source;
    bool simSamples;
};

void PrintTo(const Use& use, std::ostream* out) { *out << use.source; }

class HostileClientsTest : public ::testing::TestWithParam<Use> {
protected:
    void SetUp() override {
        line = std::make_unique<jorvane_test::ArmLine>(std::string(JORVANE_SAMPLE_CONFIG_DIR) +
                                                       "/orvane5W.cfg");
        server = std::make_unique<view::ViewServer>(line->geometry, GetParam().source);
        server->start();
        if (GetParam().simSamples) {
            sampler = std::make_unique<orvsim::ArmSampler>(*line->sim, line->geometry, server.get(),
                                                           nullptr);
            sampler->start();
        }
    }

    void TearDown() override {
        if (sampler) {
            sampler->stop();
        }
        server->stop();
    }

    double exchangesPerSecond(std::chrono::milliseconds phase) {
        if (GetParam().simSamples) {
            return line->exchangesPerSecond(phase);
        }
        return line->exchangesPerSecond(phase, [this] {
            server->post(view::stateOfArm(line->connection->arm(), line->geometry, 0.0));
        });
    }

    std::unique_ptr<jorvane_test::ArmLine> line;
    std::unique_ptr<view::ViewServer> server;
    std::unique_ptr<orvsim::ArmSampler> sampler;
};

TEST_P(HostileClientsTest, APlainRequestIsAnsweredAndTheLineKeepsItsRate) {
    exchangesPerSecond(500ms);  // the line and the caches warm up
    double best = 1e9;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const double before = exchangesPerSecond(2000ms);
        double during = 0.0;
        {
            HostileLoad load(server->port(), 200, 50, 20);
            Prober prober(server->port());
            // The streams take every place the view has before the measurement.
            const auto until = Clock::now() + 10s;
            while (server->stats().streams < 8 && Clock::now() < until) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_EQ(server->stats().streams, 8);
            // Longer than the request time-out: the slow headers are cut and renewed.
            during = exchangesPerSecond(6000ms);
            const int held = server->stats().streams;
            const int openSlowAndStreams = load.held(false);
            const int openStalled = load.held(true);
            prober.stop();
            load.stop();
            const HostileLoad::Counts counts = load.counts();
            std::printf(
                "%s, attempt %d: GET / answered %d times, %d failed, slowest %.3f s; "
                "%d streams held, %d stream and slow-header and %d stalled-reader "
                "connections open at the end; %d answers 503, %d answers 408, %d renewed\n",
                GetParam().source, attempt, prober.probes(), prober.failures(),
                prober.slowestSeconds(), held, openSlowAndStreams, openStalled, counts.refused,
                counts.timedOut, counts.renewed);
            EXPECT_GE(prober.probes(), 30);
            EXPECT_EQ(prober.failures(), 0);
            EXPECT_LT(prober.slowestSeconds(),
                      std::chrono::duration<double>(kAnswerWithin).count());
            EXPECT_EQ(held, 8);
            EXPECT_GE(counts.streaming, 8);
            EXPECT_GT(counts.refused, 150);  // the surplus streams, at once
            EXPECT_GE(counts.timedOut, 40);  // the slow headers, cut
            EXPECT_EQ(openStalled, 20);
        }
        const double after = exchangesPerSecond(2000ms);
        const double ratio = during / ((before + after) / 2.0);
        std::printf(
            "%s, attempt %d: %.1f exchanges/s before, %.1f under the load, %.1f after: "
            "ratio %.3f\n",
            GetParam().source, attempt, before, during, after, ratio);
        best = std::min(best, std::abs(ratio - 1.0));
        if (best <= kAllowed) {
            break;
        }
    }
    EXPECT_LE(best, kAllowed);
}

// Twenty clients send a megabyte of headers each, at once: they are
// refused and the memory they would have taken is never taken.
TEST_P(HostileClientsTest, MegabyteHeadersLeaveNoMemoryBehind) {
    {
        jorvane_test::RawClient warm(server->port(), "/three/three.min.js");
        warm.readFor(200ms);
    }
    const std::size_t start = residentBytes();
    // One header line of a megabyte, sent in parts.
    const std::string chunk(64 * 1024, 'a');
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int i = 0; i < 20; ++i) {
        senders.emplace_back([&] {
            jorvane_test::RawClient client(server->port(), 0,
                                           "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ");
            for (std::size_t sent = 0; sent < (1u << 20) && client.send(chunk);
                 sent += chunk.size()) {
            }
            client.send("\r\n\r\n");
            refused += client.readFor(3000ms).rfind("HTTP/1.1 431", 0) == 0;
        });
    }
    for (std::thread& t : senders) {
        t.join();
    }
    const std::size_t end = residentBytes();
    std::printf("%s: resident %.1f MB before twenty 1 MB headers, %.1f MB after\n",
                GetParam().source, start / 1e6, end / 1e6);
    EXPECT_EQ(refused, 20);
    EXPECT_LT(end, start + 10 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(AsServed, HostileClientsTest,
                         ::testing::Values(Use{"orvane-sim", true}, Use{"jorvane monitor", false}),
                         [](const ::testing::TestParamInfo<Use>& info) {
                             return std::string(info.param.simSamples ? "Sim" : "Monitor");
                         });

}  // namespace
