#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "jorvane/arm/Arm.h"

namespace jorvane::jni {

// The process-wide arm behind every exported function: the library's session
// over the serial device, the protocol and the arm. The session serialises the
// line; the lock here only keeps initialise and shutdown from pulling the arm
// away under a call.
class ArmSession {
public:
    // A call holds it shared; initialise and shutdown hold it alone.
    class Lock {
    public:
        Lock(ArmSession& session, bool exclusive);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        ArmSession& session_;
        bool exclusive_;
    };

    ArmSession() = default;
    ~ArmSession();

    ArmSession(const ArmSession&) = delete;
    ArmSession& operator=(const ArmSession&) = delete;

    bool initialised() const { return arm_ != nullptr; }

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
    Arm& arm();

private:
    std::unique_ptr<Arm> arm_;  // set once creation has completed

    std::shared_mutex mutex_;
    std::atomic<int> callers_{0};  // inside a call or waiting for the lock
};

ArmSession& armSession();

}  // namespace jorvane::jni
