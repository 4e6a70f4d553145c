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

ArmSession::Lock::Lock(ArmSession& session)
    : session_(session), guard_(session.mutex_, std::defer_lock) {
    ++session_.callers_;
    guard_.lock();
}

ArmSession::Lock::~Lock() {
    guard_.unlock();
    --session_.callers_;
}

ArmSession::~ArmSession() {
    if (callers_ > 0) {
        // The process is exiting while another Java thread is inside a call:
        // destroying its objects under it would crash the exit, so they are
        // left to the operating system.
        (void)connection_.release();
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
    connection_ = std::move(connection);
}

void ArmSession::close() {
    if (!initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is not initialised");
    }
    connection_.reset();
}

CArmControl& ArmSession::arm() {
    if (!initialised()) {
        throw JavaError(kIllegalState, "OrvaneArm is not initialised");
    }
    return connection_->arm();
}

ArmSession& armSession() {
    static ArmSession session;
    return session;
}

}  // namespace jorvane::jni
