#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "view/ArmGeometry.h"
#include "view/ArmState.h"

namespace jorvane::view {

struct ViewOptions {
    std::string address = "127.0.0.1";
    int port = 0;               // 0: any free port
    std::string pageDirectory;  // empty: findPageDirectory()
    int framesPerSecond = 50;   // pushed to every page, whether the arm changed or not
    // A page that takes longer than this to take one frame, or a client that
    // takes nothing of its answer for this long, is dropped.
    std::chrono::milliseconds writeTimeout{5000};
    int maxStreams = 8;  // pages served at once; more get 503
    // Connections open at once, however slow; the next one is refused with 503.
    int maxConnections = 512;
    // A request's line, headers and body must all arrive within this;
    // a connection that sends nothing more is closed after it.
    std::chrono::milliseconds requestTimeout{5000};
};

struct ViewStats {
    int streams = 0;
    int stalledStreams = 0;  // whose current frame has waited for the socket over 250 ms
};

// The live view: serves the page and pushes the latest posted state to every
// open page by Server-Sent Events ("/events"; "/state" and "/geometry" answer
// once). post() only stores the state for the pages' own threads to pick
// up, so a slow or stalled page loses frames and never holds up the caller.
class ViewServer {
public:
    // source names what feeds the view ("orvane-sim", "jorvane monitor", "replay").
    ViewServer(ArmGeometry geometry, std::string source, ViewOptions options = {});
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds and serves from a thread of its own.
    // @throw std::runtime_error when the address cannot be bound or the page is missing
    void start();
    // Ends every stream and the server; also done by the destructor.
    void stop();

    int port() const;
    std::string url() const;  // "http://127.0.0.1:PORT/"

    // Stores the state as the latest; takes a lock held only for a swap.
    void post(ArmState state);
    ViewStats stats() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The page's files: $JORVANE_VIEW_PAGE, else share/jorvane/view beside the
// installed program, else the build tree's copy (tools/view/page above the
// program).
// @throw std::runtime_error naming where it looked
std::string findPageDirectory();

// Whether the address reaches only this machine (127.0.0.0/8, ::1, localhost).
bool isLoopbackAddress(const std::string& address);

// Empty for a loopback address; otherwise the warning to print.
std::string viewAddressWarning(const std::string& address, int port);

}  // namespace jorvane::view
