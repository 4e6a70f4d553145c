/*
 * Starts view servers on this machine and checks what their clients see: pages, the latest arm
 * state, the event stream, refusals and time-outs. Tests of the fixture build a server through
 * serve(), feed it with post() and read back the port it listens on. Well-formed file requests go
 * through httplib, while RawClient sends the malformed, unfinished or pipelined ones and can leave
 * answers unread. Tests that need a stream, a stall or a held connection first wait for it,
 * because the server works concurrently with the test.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "view/ArmGeometry.h"
#include "view/ArmState.h"
#include "view/ViewServer.h"

namespace {

namespace view = jorvane::view;
using jorvane_test::countOf;
using jorvane_test::RawClient;
using namespace std::chrono_literals;

// Opening of a state frame in the event stream. The geometry frame's data opens with "source"
// instead, so counting this text counts states alone.
const std::string kStateFrame = "data: {\"seq\":";

// GoogleTest builds a fresh fixture for each test, so servers, options and posted states don't
// carry over from one test to the next.
class ViewServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        geometry = view::readArmGeometry(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane5W.cfg");
    }

    // The server is already started when it is returned, and the caller owns it. A test that
    // expects start() to fail has to build its server itself.
    std::unique_ptr<view::ViewServer> serve(view::ViewOptions options = {}) {
        auto server = std::make_unique<view::ViewServer>(geometry, "test", options);
        server->start();
        return server;
    }

    // The first motor's count is the one value that varies, so a test recognises its own post in
    // an answer, as {"counts":23456, for state(23456). The motions are as many as the counts,
    // five.
    view::ArmState state(std::int32_t counts) const {
        return view::makeArmState(geometry, 0.5, {counts, 500, 18000, 1000, 5500},
                                  std::vector<view::JointMotion>(5, view::JointMotion::kMoving),
                                  {std::vector<int>(16, 7)});
    }

    // A page that stops reading, once its stream has filled the socket.
    std::unique_ptr<RawClient> stalledPage(view::ViewServer& server) const {
        // Posted before the page connects, so that a state already exists when the stream opens.
        server.post(state(1));
        auto page = std::make_unique<RawClient>(server.port(), "/events", 2048);
        const auto until = std::chrono::steady_clock::now() + 20s;
        // Nothing here reads from the page, so unread frames pile up in the socket buffers until
        // the server reports the stall. After 20 s the loop gives up and the page is returned
        // regardless, which is why callers assert stalledStreams themselves.
        while (server.stats().stalledStreams == 0 && std::chrono::steady_clock::now() < until) {
            server.post(state(2));
            std::this_thread::sleep_for(10ms);
        }
        // The caller has to keep the page: destroying it closes the socket and ends the stall.
        return page;
    }

    view::ArmGeometry geometry;
};

TEST_F(ViewServerTest, ServesThePageThreeJsAndTheLatestState) {
    const auto server = serve();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
    httplib::Client client("127.0.0.1", server->port());
    struct Case {
        const char* path;
        const char* contains;
    };
    for (const Case& c :
         {Case{"/", "id=\"arm3d\""}, Case{"/view.js", "EventSource"},
          Case{"/three/three.min.js", "REVISION"}, Case{"/three/OrbitControls.js", "OrbitControls"},
          Case{"/geometry", "\"model\":\"Orvane5W\""}}) {
        const auto res = client.Get(c.path);
        // An httplib result is empty when the request itself failed, so this must hold before res
        // is dereferenced.
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 200) << c.path;
        EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.path;
    }
    auto res = client.Get("/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);  // nothing posted yet

    // Two posts without a read between them: /state must then show the second one, with sequence
    // number 2. The comma in the searched text keeps 2 from matching 20 or 21.
    server->post(state(12345));
    server->post(state(23456));
    res = client.Get("/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"seq\":2,"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("{\"counts\":23456,"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("\"motion\":\"moving\""), std::string::npos) << res->body;
    EXPECT_EQ(client.Get("/no-such-file")->status, 404);
}

TEST_F(ViewServerTest, StreamsTheGeometryThenFramesAtItsRate) {
    view::ViewOptions options;
    options.framesPerSecond = 50;
    const auto server = serve(options);
    // A single post has to yield the many frames counted below, so the stream repeats the latest
    // state at its own rate rather than once per post.
    server->post(state(100));
    RawClient page(server->port(), "/events");
    const std::string text = page.readFor(2000ms);
    EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos)
        << text.substr(0, 300);
    const auto geometryAt = text.find("event: geometry\ndata: {\"source\":\"test\"");
    ASSERT_NE(geometryAt, std::string::npos) << text.substr(0, 300);
    // find() gives npos, the largest value, when no state frame came, so this line passes then and
    // the count below is what fails.
    EXPECT_LT(geometryAt, text.find(kStateFrame));
    // 100 frames are due in the two seconds; a loaded machine may lose some.
    EXPECT_GE(countOf(text, kStateFrame), 60);
}

TEST_F(ViewServerTest, RefusesAPortInUseAndPagesBeyondItsLimit) {
    view::ViewOptions options;
    options.maxStreams = 2;
    const auto server = serve(options);
    view::ViewOptions same;
    same.port = server->port();
    // Built without serve(), since start() must run inside EXPECT_THROW. Constructing a server for
    // a port in use is not expected to throw.
    view::ViewServer second(geometry, "test", same);
    EXPECT_THROW(second.start(), std::runtime_error);

    RawClient one(server->port(), "/events");
    RawClient two(server->port(), "/events");
    // Reading the geometry shows that each stream is open before the third page asks. Both clients
    // stay in scope and so keep their places.
    EXPECT_NE(one.readFor(300ms).find("event: geometry"), std::string::npos);
    EXPECT_NE(two.readFor(300ms).find("event: geometry"), std::string::npos);
    RawClient three(server->port(), "/events");
    EXPECT_NE(three.readFor(500ms).find("HTTP/1.1 503"), std::string::npos);
}

// A page that stops reading is found stalled and dropped after the write
// time-out; meanwhile the other pages get their frames and post() stays quick.
TEST_F(ViewServerTest, AStalledPageLosesFramesAndHoldsUpNobody) {
    view::ViewOptions options;
    // Longer than the one second of reading below, so the stalled page is still connected while
    // the other page's frames are counted.
    options.writeTimeout = 3000ms;
    const auto server = serve(options);
    const auto stalled = stalledPage(*server);
    ASSERT_EQ(server->stats().stalledStreams, 1) << "the stream never filled its socket";

    RawClient reader(server->port(), "/events");
    // 100 posts 5 ms apart take at least half a second, so they fall within the reader's second if
    // post() doesn't wait for the stalled page.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            server->post(state(1000 + i));
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string seen = reader.readFor(1000ms);
    poster.join();
    EXPECT_GE(countOf(seen, kStateFrame), 25);

    // Memory stays bounded: the stalled page is let go.
    const auto drop = std::chrono::steady_clock::now() + 10s;
    // Two streams are open here, the stalled one and the reader's. The reader stays connected, so
    // the count must settle at 1, not 0; 10 s leaves ample room for the 3 s time-out.
    while (server->stats().streams > 1 && std::chrono::steady_clock::now() < drop) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server->stats().streams, 1);
    EXPECT_EQ(server->stats().stalledStreams, 0);
}

// The header's value in a raw answer ("" when absent).
std::string headerOf(const std::string& answer, const std::string& name) {
    // Cutting the body off keeps its text from passing for a header. Without a blank line find()
    // gives npos and the whole answer is taken as the head.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    // The leading line break ties the name to the start of a line, so "Type" does not match inside
    // "Content-Type". Case matters in this search.
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    // Skips the line break, the name and the colon with its space. After "HTTP/1.1 200 OK" the
    // break is at 15, so the value of "Connection" starts at 15 + 10 + 4 = 29.
    const auto from = at + name.size() + 4;
    // The last header has no line break left after the cut. The length is then larger than what
    // remains, and substr() stops at the end of the head.
    return head.substr(from, head.find("\r\n", from) - from);
}

// An empty answer gives an empty status line, which fails a comparison instead of throwing.
std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Every answer, the refusals included: a type of its own and the policy
// that keeps the page to its own scripts, unframed.
TEST_F(ViewServerTest, EveryAnswerNamesItsTypeAndCarriesThePagesPolicy) {
    view::ViewOptions options;
    options.maxStreams = 1;
    const auto server = serve(options);
    const int port = server->port();
    RawClient stream(port, "/events");
    // Waits until the single stream is taken; otherwise the /events case below could get it and
    // not see 503.
    ASSERT_NE(stream.readFor(300ms).find("event: geometry"), std::string::npos);
    // Status and type are prefixes: "40" accepts 400 as well as 404, and "text/html" leaves room
    // for a charset after it.
    struct Case {
        std::string request;
        const char* status;
        const char* type;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Asking for the close lets readFor() return as soon as the answer is complete instead of
    // waiting out its limit.
    const auto get = [&host](const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    };
    // The 431 request has no blank line at its end, so the refusal has to come from the size of
    // the headers and not from their completion.
    const std::vector<Case> cases{
        {get("/"), "200", "text/html"},
        {get("/view.js"), "200", "text/javascript"},
        {get("/view.css"), "200", "text/css"},
        {get("/three/three.min.js"), "200", "text/javascript"},
        {get("/geometry"), "200", "application/json"},
        {get("/state"), "204", "text/plain"},  // nothing posted yet
        {get("/no-such-file"), "404", "text/plain"},
        {get("/../CMakeLists.txt"), "40", "text/plain"},
        {get("/events"), "503", "text/plain"},  // the one stream is taken
        {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'a'), "431",
         "text/plain"},
        {"BREW / HTTP/1.1\r\n" + host + "\r\n", "40", "text/plain"},
    };
    for (const Case& c : cases) {
        RawClient client(port, 0, c.request);
        const std::string answer = client.readFor(2000ms);
        // The request line alone names the case in a failure, without the 64 KB header.
        const std::string what = c.request.substr(0, c.request.find("\r\n"));
        // rfind() from position 0 can match at the start alone, so a result of 0 means "starts
        // with".
        EXPECT_EQ(statusOf(answer).rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u)
            << what << ": " << statusOf(answer);
        EXPECT_EQ(headerOf(answer, "Content-Type").rfind(c.type, 0), 0u) << what;
        EXPECT_EQ(headerOf(answer, "X-Content-Type-Options"), "nosniff") << what;
        EXPECT_EQ(headerOf(answer, "X-Frame-Options"), "DENY") << what;
        const std::string policy = headerOf(answer, "Content-Security-Policy");
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << what;
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << what;
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << what;
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << what;
    }
}

// A page of another site whose name points at 127.0.0.1 reads nothing.
TEST_F(ViewServerTest, AnswersOnlyRequestsAddressedToItself) {
    const auto server = serve();
    // Gives /state something to disclose, so that the check for "seq" in refused answers means
    // something.
    server->post(state(1));
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string hostLine;
        const char* status;
    };
    // The host name is matched without regard to case and its port may be left out, but a wrong
    // port or a missing Host is refused with 421. Each host is tried on the state, the page and
    // the stream.
    for (const Case& c :
         {Case{"Host: 127.0.0.1:" + port, "200"}, Case{"Host: 127.0.0.1", "200"},
          Case{"Host: localhost:" + port, "200"}, Case{"Host: LocalHost", "200"},
          Case{"Host: attacker.example", "421"}, Case{"Host: attacker.example:" + port, "421"},
          Case{"Host: 127.0.0.1:1", "421"}, Case{"X-No-Host: 1", "421"}}) {
        for (const char* path : {"/state", "/", "/events"}) {
            RawClient client(server->port(), 0,
                             std::string("GET ") + path + " HTTP/1.1\r\n" + c.hostLine +
                                 "\r\nConnection: close\r\n\r\n");
            const std::string answer = client.readFor(std::chrono::milliseconds(300));
            // Twelve characters are "HTTP/1.1 " and the three digits of the status.
            EXPECT_EQ(statusOf(answer).substr(0, 12), std::string("HTTP/1.1 ") + c.status)
                << c.hostLine << " " << path;
            if (c.status[0] == '4') {
                EXPECT_EQ(answer.find("\"seq\""), std::string::npos) << c.hostLine;
                EXPECT_EQ(answer.find("arm3d"), std::string::npos) << c.hostLine;
            }
        }
    }
}

// Requests that are slow, incomplete, oversized or of a length it cannot
// know are refused and their connections closed; the server waits for none.
TEST_F(ViewServerTest, RefusesRequestsItWouldHaveToWaitFor) {
    view::ViewOptions options;
    options.requestTimeout = 400ms;
    const auto server = serve(options);
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;  // "" for a close without an answer
    };
    // The length of 100000 is announced but no body follows, so 413 must rest on the header alone.
    // The two 408 cases, by contrast, are answered once the 400 ms run out.
    const std::vector<Case> cases{
        {"headers that never end", "GET / HTTP/1.1\r\n" + host, "408"},
        {"a body that never comes",
         "POST /state HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc", "408"},
        {"a megabyte of headers",
         "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", "431"},
        {"a body too large", "POST / HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n",
         "413"},
        {"a length that is no number",
         "POST / HTTP/1.1\r\n" + host + "Content-Length: 12 34\r\n\r\n", "400"},
        {"a body without a length",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "411"},
        {"nothing at all", "", ""},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // Just the megabyte case is longer than 64 KB. Its rest goes through send(), whose result
        // is ignored, because the server may refuse and close midway; in the constructor a failed
        // send would throw.
        RawClient client(server->port(), 0, c.request.substr(0, 64 * 1024));
        client.send(c.request.size() > 64 * 1024 ? c.request.substr(64 * 1024) : "");
        const std::string answer = client.readFor(3000ms);
        const auto took = std::chrono::steady_clock::now() - start;
        // closed() turns true when readFor() meets the end of the connection, so this shows that
        // the server hung up within the 3 s.
        EXPECT_TRUE(client.closed()) << c.what;
        EXPECT_LT(took, 2500ms) << c.what;
        if (c.status[0] == '\0') {
            EXPECT_EQ(answer, "") << c.what;
        } else {
            EXPECT_EQ(statusOf(answer).substr(0, 12), std::string("HTTP/1.1 ") + c.status)
                << c.what << ": " << statusOf(answer);
            EXPECT_EQ(headerOf(answer, "Connection"), "close") << c.what;
        }
    }
    // After all that it answers as before.
    httplib::Client client("127.0.0.1", server->port());
    const auto res = client.Get("/geometry");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(ViewServerTest, RefusesConnectionsBeyondItsLimitAtOnce) {
    view::ViewOptions options;
    options.maxConnections = 3;
    options.requestTimeout = 500ms;
    const auto server = serve(options);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        // Each request lacks its closing blank line, so it occupies a connection until the request
        // time-out.
        held.push_back(std::make_unique<RawClient>(server->port(), 0, "GET / HTTP/1.1\r\n"));
    }
    std::this_thread::sleep_for(100ms);  // all three accepted
    const auto start = std::chrono::steady_clock::now();
    RawClient surplus(server->port(), 0, "");
    const std::string answer = surplus.readFor(2000ms);
    // The held connections last about 500 ms, of which the sleep used 100. An answer within 400 ms
    // therefore comes while they still fill the limit, not after a place became free.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(surplus.closed());

    // Once the slow ones have been answered and gone there is room again.
    for (const auto& client : held) {
        EXPECT_NE(statusOf(client->readFor(2000ms)).find("408"), std::string::npos);
    }
    held.clear();
    std::string text;
    const auto until = std::chrono::steady_clock::now() + 2s;
    // The server may notice the closed connections a little later, so the request is repeated
    // until it is served or 2 s have passed.
    while (text.find("\"model\":\"Orvane5W\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        RawClient later(server->port(), "/geometry");
        text = later.readFor(200ms);
    }
    EXPECT_NE(text.find("\"model\":\"Orvane5W\""), std::string::npos) << text;
}

TEST_F(ViewServerTest, AnswersRequestsSentTogetherInTurnOnOneConnection) {
    const auto server = serve();
    server->post(state(4321));
    const std::string host = "Host: 127.0.0.1\r\n";
    // Three requests leave in one send, none asking for a close, so the server must find where
    // each ends and keep the rest for later.
    RawClient client(server->port(), 0,
                     "GET /geometry HTTP/1.1\r\n" + host + "\r\nGET /state HTTP/1.1\r\n" + host +
                         "\r\nGET /view.css HTTP/1.1\r\n" + host + "\r\n");
    const std::string answers = client.readFor(1000ms);
    EXPECT_EQ(countOf(answers, "HTTP/1.1 200 OK"), 3) << answers.substr(0, 500);
    const auto geometry = answers.find("\"model\":\"Orvane5W\"");
    const auto latest = answers.find("{\"counts\":4321,");
    const auto css = answers.find(".swatch");
    // The order checks below need real positions, since npos would compare as the latest one.
    ASSERT_NE(geometry, std::string::npos);
    ASSERT_NE(latest, std::string::npos);
    ASSERT_NE(css, std::string::npos);
    EXPECT_LT(geometry, latest);
    EXPECT_LT(latest, css);
    EXPECT_FALSE(client.closed());  // kept alive for more
}

// A reader of a file that stops taking it is dropped after the write
// time-out, and stop() ends a stream stalled far longer at once.
TEST_F(ViewServerTest, ClientsThatStopReadingAreLetGo) {
    view::ViewOptions options;
    options.writeTimeout = 500ms;
    auto server = serve(options);
    RawClient reader(server->port(), "/three/three.min.js", 2048);
    // Three times the write time-out passes without a read, so the server has to give up by
    // itself. What is read afterwards is what the socket buffers had already taken.
    std::this_thread::sleep_for(1500ms);
    const std::string got = reader.readFor(3000ms);
    EXPECT_TRUE(reader.closed());
    EXPECT_GT(got.size(), 1000u);
    EXPECT_LT(got.size(), 500000u);  // well short of the 850 KB file

    // With a minute's time-out, a stop() that returns within 5 s can't have waited for the stalled
    // write to expire.
    options.writeTimeout = 60s;
    server = serve(options);
    const auto stalled = stalledPage(*server);
    ASSERT_EQ(server->stats().stalledStreams, 1);
    const auto start = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Without a pause between the two calls, stop() may meet a server whose threads are still
// starting. Twenty rounds give different timings a chance.
TEST_F(ViewServerTest, StopsRightAfterItStarts) {
    for (int i = 0; i < 20; ++i) {
        const auto server = serve();
        server->stop();
    }
}

// Loopback addresses and "localhost" give an empty warning. The wildcard addresses count as loud
// because they listen on all interfaces, and so does another host name. The text must repeat the
// address and port it warns of.
TEST(ViewAddressTest, WarnsOfEveryAddressBeyondThisMachine) {
    for (const char* quiet : {"127.0.0.1", "127.0.1.1", "localhost", "::1"}) {
        EXPECT_EQ(view::viewAddressWarning(quiet, 8080), "") << quiet;
    }
    for (const char* loud : {"0.0.0.0", "192.168.1.20", "::", "arm-host.example"}) {
        const std::string warning = view::viewAddressWarning(loud, 8080);
        EXPECT_NE(warning.find("no login"), std::string::npos) << loud;
        EXPECT_NE(warning.find(std::string(loud) + ":8080"), std::string::npos) << loud;
    }
}

}  // namespace
