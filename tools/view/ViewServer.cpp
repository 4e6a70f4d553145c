#include "view/ViewServer.h"

#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "view/GuardedServer.h"

namespace jorvane::view {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStalledAfter = std::chrono::milliseconds(250);
// How often a page without news is told the stream is alive.
constexpr auto kKeepAlive = std::chrono::seconds(1);
// What EventSource waits before it reconnects.
constexpr int kRetryMs = 1000;
constexpr int kSendBufferBytes = 64 * 1024;
constexpr auto kStartLimit = std::chrono::seconds(5);
// The page and three.js take a few files and a megabyte; a folder far
// beyond that is not the page's.
constexpr std::size_t kPageFilesMax = 64;
constexpr std::uintmax_t kPageBytesMax = 32 * 1024 * 1024;
constexpr int kPageDepthMax = 4;
constexpr const char* kTextType = "text/plain; charset=utf-8";

// The page runs only its own scripts and styles and talks only to its own
// server; no other site may frame it or read its answers as scripts.
const httplib::Headers kAnswerHeaders{
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

// One open page; lives as long as its stream. Only writingSince is read by
// other threads (the stats); the rest belongs to the stream's own worker.
struct Stream {
    std::atomic<std::int64_t> writingSince{0};  // steady ticks, 0 when not writing
    bool greeted = false;                       // the geometry has gone out
    Clock::time_point next = Clock::now();      // when the next frame is due
    Clock::time_point lastSent = Clock::now();
};

std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

bool hasPage(const std::filesystem::path& dir) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(dir / "index.html", ignored);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A file of the page, read once: every client is sent the same bytes.
struct PageFile {
    std::string body;
    std::string type;
};

std::string typeOf(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", kTextType},
    };
    const auto found = types.find(lowered(file.extension().string()));
    return found == types.end() ? "application/octet-stream" : found->second;
}

// Every file under dir by its path on the server ("/three/three.min.js").
// @throw std::runtime_error when a file cannot be read or the folder holds
// far more than a page
std::map<std::string, PageFile> readPage(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, PageFile> files;
    std::uintmax_t total = 0;
    const auto tooMuch = [&dir] {
        return std::runtime_error(
            dir.string() + " holds more than " + std::to_string(kPageFilesMax) + " files or " +
            std::to_string(kPageBytesMax >> 20) + " MB: it is not the view's page folder");
    };
    for (auto it =
             fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), dir);
        if (relative.filename().string().rfind('.', 0) == 0 || it.depth() >= kPageDepthMax) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file()) {
            continue;
        }
        total += it->file_size();
        if (files.size() >= kPageFilesMax || total > kPageBytesMax) {
            throw tooMuch();
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        if (!in) {
            throw std::runtime_error("cannot read the view's page file " + it->path().string());
        }
        files["/" + relative.generic_string()] = PageFile{body.str(), typeOf(it->path())};
    }
    return files;
}

jorvane::view::ConnectionLimits limitsOf(const jorvane::view::ViewOptions& o) {
    jorvane::view::ConnectionLimits limits;
    limits.connections = std::max(1, o.maxConnections);
    limits.streams = std::max(1, o.maxStreams);
    limits.streamPath = "/events";
    limits.streamsFullText = "too many pages open on this view\n";
    limits.requestTimeout = o.requestTimeout;
    limits.writeTimeout = o.writeTimeout;
    return limits;
}

// How a page may name this view in its Host header; empty when any name
// will do: a view served beyond this machine is reached by names (and
// through proxies) it cannot know. On a loopback address only its own
// names are answered, so a page of another site whose name was made to
// point at 127.0.0.1 reads nothing.
std::vector<std::string> hostsOf(const std::string& address, int port) {
    if (!jorvane::view::isLoopbackAddress(address)) {
        return {};
    }
    std::vector<std::string> names{"localhost"};
    if (lowered(address) == "localhost") {
        names.insert(names.end(), {"127.0.0.1", "[::1]"});
    } else {
        names.push_back(address.find(':') != std::string::npos ? "[" + address + "]" : address);
    }
    std::vector<std::string> hosts;
    for (const std::string& name : names) {
        hosts.push_back(lowered(name));
        hosts.push_back(lowered(name) + ":" + std::to_string(port));
    }
    return hosts;
}

}  // namespace

class ViewServer::Impl {
public:
    Impl(ArmGeometry g, std::string source, ViewOptions o)
        : geometry(std::move(g)),
          options(std::move(o)),
          geometryMessage(geometryJson(geometry, source)),
          server(limitsOf(options)) {}

    ArmGeometry geometry;
    ViewOptions options;
    const std::string geometryMessage;
    std::map<std::string, PageFile> pageFiles;  // outlives the server, which sends from it
    std::vector<std::string> hosts;             // empty: any Host
    GuardedServer server;
    std::thread thread;
    int boundPort = -1;
    bool started = false;

    mutable std::mutex stateMutex;  // held for a pointer swap only
    std::shared_ptr<const ArmState> latest;
    std::uint64_t sequence = 0;

    std::mutex frameMutex;  // the encoded latest state, shared by the streams
    std::shared_ptr<const std::string> frame;
    std::uint64_t frameSequence = 0;

    std::mutex stopMutex;
    std::condition_variable stopping;
    bool stopRequested = false;

    mutable std::mutex streamsMutex;
    std::list<std::weak_ptr<Stream>> streams;

    // Copies the pointer under stateMutex and encodes under frameMutex, so a slow encoding never
    // holds up post(). The first stream to ask after a new state encodes it, and others that find
    // the same sequence number share the text. Null until the first post.
    std::shared_ptr<const std::string> latestFrame() {
        std::shared_ptr<const ArmState> state;
        std::uint64_t seq = 0;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            state = latest;
            seq = sequence;
        }
        if (!state) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(frameMutex);
        if (frameSequence != seq || !frame) {
            frame = std::make_shared<const std::string>(stateJson(*state, seq));
            frameSequence = seq;
        }
        return frame;
    }

    std::shared_ptr<Stream> addStream() {
        std::lock_guard<std::mutex> lock(streamsMutex);
        // The list holds weak pointers, so a closed page leaves an expired entry; these must go
        // before the count, or they would use up maxStreams. The stream itself is owned by the
        // content provider in serveEvents.
        streams.remove_if([](const auto& s) { return s.expired(); });
        if (static_cast<int>(streams.size()) >= options.maxStreams) {
            return nullptr;
        }
        auto stream = std::make_shared<Stream>();
        streams.push_back(stream);
        return stream;
    }

    // Sleeps until the next frame is due; false once the server stops.
    bool waitForTick(Clock::time_point due) {
        std::unique_lock<std::mutex> lock(stopMutex);
        // wait_until gives the predicate's value: true as soon as a stop is asked for, false when
        // the time has simply passed. The predicate also covers a stop asked for before the wait
        // began.
        return !stopping.wait_until(lock, due, [&] { return stopRequested; });
    }

    static bool send(Stream& stream, httplib::DataSink& sink, const std::string& text) {
        stream.writingSince = ticks(Clock::now());
        const bool ok = sink.write(text.data(), text.size());
        stream.writingSince = 0;
        return ok;
    }

    void serveEvents(httplib::Response& res) {
        std::shared_ptr<Stream> stream = addStream();
        if (!stream) {
            res.status = 503;
            res.set_content("too many pages open on this view\n", kTextType);
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        const auto period =
            std::chrono::microseconds(1000000 / std::max(1, options.framesPerSecond));
        res.set_chunked_content_provider("text/event-stream", [this, stream,
                                                               period](std::size_t,
                                                                       httplib::DataSink& sink) {
            Stream& s = *stream;
            if (!s.greeted) {
                s.greeted = true;
                return send(s, sink,
                            "retry: " + std::to_string(kRetryMs) +
                                "\n\nevent: geometry\ndata: " + geometryMessage + "\n\n");
            }
            s.next += period;
            const auto now = Clock::now();
            if (s.next < now) {
                s.next = now;  // fell behind (a slow page): skip, never catch up
            }
            if (!waitForTick(s.next)) {
                sink.done();
                return true;
            }
            std::shared_ptr<const std::string> frame = latestFrame();
            if (!frame) {
                if (Clock::now() - s.lastSent < kKeepAlive) {
                    return true;
                }
                s.lastSent = Clock::now();
                return send(s, sink, ": waiting for the arm\n\n");
            }
            if (!send(s, sink, "data: " + *frame + "\n\n")) {
                return false;
            }
            s.lastSent = Clock::now();
            return true;
        });
    }

    bool hostAllowed(const httplib::Request& req) const {
        return hosts.empty() || std::find(hosts.begin(), hosts.end(),
                                          lowered(req.get_header_value("Host"))) != hosts.end();
    }

    void servePageFile(const httplib::Request& req, httplib::Response& res) const {
        std::string path = req.path;
        if (!path.empty() && path.back() == '/') {
            path += "index.html";
        }
        const auto found = pageFiles.find(path);
        if (found == pageFiles.end()) {
            res.status = 404;
            return;
        }
        const std::string& body = found->second.body;
        res.set_content_provider(body.size(), found->second.type,
                                 [&body](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, length);
                                 });
    }

    void route() {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (hostAllowed(req)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.status = 421;
            const std::string port = std::to_string(boundPort);
            res.set_content("this view answers only requests addressed to " + options.address +
                                ":" + port + " or localhost:" + port + "\n",
                            kTextType);
            return httplib::Server::HandlerResponse::Handled;
        });
        server.Get("/events",
                   [this](const httplib::Request&, httplib::Response& res) { serveEvents(res); });
        server.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            std::shared_ptr<const std::string> frame = latestFrame();
            if (!frame) {
                res.status = 204;
                return;
            }
            res.set_content(*frame, "application/json");
        });
        server.Get("/geometry", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(geometryMessage, "application/json");
        });
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            servePageFile(req, res);
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) {
                res.set_content(res.status == 404 ? "not found\n"
                                                  : "error " + std::to_string(res.status) + "\n",
                                kTextType);
            }
        });
        // A sniffing browser would guess a type for what has none.
        server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (!res.has_header("Content-Type")) {
                res.set_header("Content-Type", kTextType);
            }
        });
    }
};

ViewServer::ViewServer(ArmGeometry geometry, std::string source, ViewOptions options)
    : impl_(std::make_unique<Impl>(std::move(geometry), std::move(source), std::move(options))) {}

ViewServer::~ViewServer() { stop(); }

void ViewServer::start() {
    Impl& d = *impl_;
    if (d.started) {
        throw std::logic_error("a view serves once: make a new one");
    }
    d.started = true;
    const std::string page =
        d.options.pageDirectory.empty() ? findPageDirectory() : d.options.pageDirectory;
    if (!hasPage(page)) {
        throw std::runtime_error("no view page (index.html) in " + page);
    }
    d.pageFiles = readPage(page);
    for (const auto& file : d.pageFiles) {
        d.server.addLastingBytes(file.second.body.data(), file.second.body.size());
    }
    d.server.setAnswerHeaders(kAnswerHeaders);
    // SO_REUSEADDR alone: a restarted view gets its port back at once, while
    // a port another program listens on stays refused. The pages' sockets
    // inherit a fixed send buffer: what a stalled page holds stays small.
    d.server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        int buffer = kSendBufferBytes;
        ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    });
    d.route();
    const int port =
        d.options.port == 0
            ? d.server.bind_to_any_port(d.options.address)
            : (d.server.bind_to_port(d.options.address, d.options.port) ? d.options.port : -1);
    if (port < 0) {
        throw std::runtime_error("cannot serve the view on " + d.options.address + ":" +
                                 std::to_string(d.options.port) +
                                 ": the address is not this machine's or the port is in use");
    }
    d.server.widenBacklog();
    d.boundPort = port;
    d.hosts = hostsOf(d.options.address, port);
    {
        std::lock_guard<std::mutex> lock(d.stopMutex);
        d.stopRequested = false;
    }
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    try {
        d.server.waitUntilServing(kStartLimit);
    } catch (...) {
        stop();
        throw;
    }
}

void ViewServer::stop() {
    Impl& d = *impl_;
    {
        // Set under the mutex, so a stream between its check and its sleep cannot miss the
        // wake-up. The streams are woken before the join, because the listening thread waits for
        // its workers to finish. A second call finds no joinable thread and has nothing more to
        // end.
        std::lock_guard<std::mutex> lock(d.stopMutex);
        d.stopRequested = true;
    }
    d.stopping.notify_all();
    if (d.thread.joinable()) {
        d.server.stop();
        d.thread.join();
    }
}

int ViewServer::port() const { return impl_->boundPort; }

std::string ViewServer::url() const {
    const std::string& host = impl_->options.address;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port()) + "/";
}

void ViewServer::post(ArmState state) {
    // Allocated before the lock, to keep the lock short. A stream still encoding the old state
    // keeps it alive through its own pointer.
    auto next = std::make_shared<const ArmState>(std::move(state));
    std::shared_ptr<const ArmState> previous;
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    previous.swap(impl_->latest);
    impl_->latest = std::move(next);
    ++impl_->sequence;
    // previous is released after the lock, by its destructor at scope end.
}

ViewStats ViewServer::stats() const {
    const Impl& d = *impl_;
    ViewStats s;
    const auto now = ticks(Clock::now());
    const auto limit = std::chrono::duration_cast<Clock::duration>(kStalledAfter).count();
    {
        std::lock_guard<std::mutex> lock(d.streamsMutex);
        for (const auto& weak : d.streams) {
            // lock() gives null for a page that has closed but is still listed, and it is left
            // out. A write begun after now was taken gives a negative difference and does not
            // count as stalled.
            if (const auto stream = weak.lock()) {
                ++s.streams;
                const auto since = stream->writingSince.load();
                if (since != 0 && now - since > limit) {
                    ++s.stalledStreams;
                }
            }
        }
    }
    return s;
}

// How far below the build's top a program of the build tree may lie
// (tests/view/<program> is the deepest).
constexpr int kBuildTreeDepth = 3;

std::string findPageDirectory() {
    std::vector<std::filesystem::path> tried;
    // Tried first, yet when it holds no page the search goes on with the other places.
    if (const char* env = std::getenv("JORVANE_VIEW_PAGE")) {
        tried.emplace_back(env);
    }
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        tried.push_back(exe.parent_path().parent_path() / "share" / "jorvane" / "view");
        // A program in the build tree: the page's copy in the build's
        // tools/view, found from the program's own place so that no build
        // path is compiled into what gets installed.
        std::filesystem::path dir = exe.parent_path();
        // For build/tests/view/program the steps try build/tests and then build, whose
        // tools/view/page is the copy looked for. The second condition stops the climb at the
        // root.
        for (int up = 0; up < kBuildTreeDepth && dir.has_relative_path(); ++up) {
            dir = dir.parent_path();
            tried.push_back(dir / "tools" / "view" / "page");
        }
    }
    std::string looked;
    for (const auto& dir : tried) {
        if (hasPage(dir)) {
            return dir.string();
        }
        looked += (looked.empty() ? "" : ", ") + dir.string();
    }
    throw std::runtime_error("the view's page is not installed (looked in " + looked + ")");
}

bool isLoopbackAddress(const std::string& address) {
    return lowered(address) == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::string viewAddressWarning(const std::string& address, int port) {
    if (isLoopbackAddress(address)) {
        return "";
    }
    return "warning: the view on " + address + ":" + std::to_string(port) +
           " has no login: anyone who can reach it sees the arm. Serve it only where a trusted "
           "network alone reaches it.";
}

}  // namespace jorvane::view
