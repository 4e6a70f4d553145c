#include "jni/ArmSession.h"

#include <cstdlib>
#include <string>

#include "jni/JavaErrors.h"
#include "jorvane/common/Exception.h"

namespace jorvane::jni {
namespace {

constexpr const char* kConfigFileName = "orvane5W.cfg";
constexpr int kConfigErrorExitStatus = -1;

}  // namespace

ArmSession::Lock::Lock(ArmSession& session, bool exclusive)
    : session_(session), exclusive_(exclusive) {
    ++session_.callers_;
    if (exclusive_) {
        session_.mutex_.lock();
    } else {
        session_.mutex_.lock_shared();
    }
}

ArmSession::Lock::~Lock() {
    if (exclusive_) {
        session_.mutex_.unlock();
    } else {
        session_.mutex_.unlock_shared();
    }
    --session_.callers_;
}

ArmSession::~ArmSession() {
    if (callers_ > 0) {
        // The process is exiting while another Java thread is inside a call:
        // destroying its objects under it would crash the exit, so they are
        // left to the operating system.
        (void)arm_.release();
    }
}

void ArmSession::open(int port) {
    if (initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is already initialised");
    }
    const LineAddress where = LineAddress::port(port);

    printLine("<< init\n");
    // A local until creation has completed, so that a failure destroys it
    // (arm first, device last) and leaves the session uninitialised.
    //
    // A master that does not answer the firmware query with 'b' is no reason
    // to stop: the protocol then takes the oldest firmware's length for the
    // status dump 'X', the one answer that depends on it, and every other
    // command works as before. Java callers have always been given the arm
    // in that case.
    std::unique_ptr<ArmConnection> connection = ArmConnection::openLine(where);
    printLine("  about to create...\n");
    try {
        connection->createArm(kConfigFileName);
        printLine(">> init\n");
    } catch (const LineFailureException&) {
        // A pulled adapter or a noisy line is no fault of the configuration:
        // it reaches Java as for the protocol's start.
        throw;
    } catch (const Exception& e) {
        printLine("EXCEPTION: config file orvane5W.cfg\n");
        printLine("%s\n", e.what());
        // exit() does not unwind: close the port here so that its settings
        // are restored.
        connection.reset();
        std::exit(kConfigErrorExitStatus);
    }
    arm_ = Arm::adopt(std::move(connection));
}

void ArmSession::close() {
    if (!initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is not initialised");
    }
    arm_.reset();
}

Arm& ArmSession::arm() {
    if (!initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is not initialised");
    }
    return *arm_;
}

ArmSession& armSession() {
    static ArmSession session;
    return session;
}

}  // namespace jorvane::jni
