#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "jorvane/arm/ArmConnection.h"
#include "jorvane/arm/CArmControl.h"

namespace jorvane::jni {

// The process-wide arm behind every exported function (its connection: the
// serial device, the protocol over it and the arm over that), plus the one
// lock that keeps two Java threads from interleaving their frames on the line.
class ArmSession {
public:
    // Held for the whole of one exported call, blocking moves included.
    class Lock {
    public:
        explicit Lock(ArmSession& session);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        ArmSession& session_;
        std::unique_lock<std::mutex> guard_;
    };

    ArmSession() = default;
    ~ArmSession();

    ArmSession(const ArmSession&) = delete;
    ArmSession& operator=(const ArmSession&) = delete;

    bool initialised() const { return connection_ != nullptr; }

    // Opens port "COM<port>", starts the protocol and creates the arm from
    // "orvane5W.cfg", printing its progress. A configuration error ends the
    // process with status -1; any other failure destroys what was created
    // and propagates.
    // @throw JavaError(IllegalStateException) when already initialised,
    //        std::invalid_argument for a port outside 0 to 9
    void open(int port);
    // Destroys arm, protocol and device, in this order.
    // @throw JavaError(IllegalStateException) when not initialised
    void close();

    // @throw JavaError(IllegalStateException) when not initialised
    CArmControl& arm();

private:
    std::unique_ptr<ArmConnection> connection_;  // set once creation has completed

    std::mutex mutex_;
    std::atomic<int> callers_{0};  // inside a call or waiting for the lock
};

ArmSession& armSession();

}  // namespace jorvane::jni
