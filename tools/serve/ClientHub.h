#pragma once

#include <dds/dds.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace jorvane {
class Arm;
}

namespace jorvane::serve {

class LineTap;

// The service's side of jorvane's clients (the tool's --node, Python's
// Arm.connect, another view): the session's state for every poll on the
// service's own state topic, the arm's description once, and the requests
// of each client carried out on a thread of that client's, so that a client
// waiting for the line or calibrating holds up nobody else. Answers go to
// the asking client alone. A client that goes (its request writer's
// liveliness lost, or deleted) has what it started held at once; so has
// every client's when the hub stops.
class ClientHub {
public:
    struct Settings {
        std::string nameSpace;
        bool acceptCommands = false;
        std::string configFile;                   // as the service was given it
        std::chrono::microseconds pollPeriod{0};  // the session's, kept when sensors are asked for
        LineTap* lineTap = nullptr;               // the line as clients may trace it, if tapped
    };

    // The arm is borrowed and must outlive the hub; entities are made under
    // participant. @throw DdsException
    ClientHub(Arm& arm, dds_entity_t participant, Settings settings);
    ~ClientHub();  // stop()
    ClientHub(const ClientHub&) = delete;
    ClientHub& operator=(const ClientHub&) = delete;

    // Once the session polls.
    void start();
    void stop();

    // Who moves the arm: the names of the clients whose motions, calibration
    // or synchronised move run, joined by ", "; empty for none. Thread-safe.
    std::string movingBy() const;
    std::size_t clientCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace jorvane::serve
