#include "Connection.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ArgumentChecks.h"
#include "Interrupt.h"
#include "TracingDevice.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoSolutionException.h"
#include "jorvane/transport/ArmLine.h"

namespace jorvane_tool {

namespace {

// One subcommand a process: set as the line opens, read when it ends.
bool lineOpened = false;

// A refusal is status 2 only while nothing can have been sent.
int refusedStatus() { return lineOpened ? kExitArmFailed : kExitBadUsage; }

void say(const std::string& message) { std::fprintf(stderr, "jorvane: %s\n", message.c_str()); }

// The configuration file's errors are numbered -40 to -45.
bool isConfigurationError(const Exception& e) {
    return e.errorNumber() <= -40 && e.errorNumber() >= -45;
}

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

std::string lineText(const CommonOptions& options) {
    return devicePathOf(options) + " at " + std::to_string(jorvane::kArmLine.baudRate) + " bit/s";
}

// The device cannot be opened: say why in terms of what a person can change.
std::string openFailure(const CommonOptions& options, const CannotOpenPortException& e) {
    const std::string path = devicePathOf(options);
    const std::string variable = mappingVariableOf(options);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        if (!variable.empty()) {
            return "no device " + path + " (named by " + variable +
                   "): is the adapter plugged in, and is " + variable + " right?";
        }
        if (options.port >= 0) {
            return "no device " + path + " for port " + std::to_string(options.port) +
                   ": set JORVANE_COM" + std::to_string(options.port) +
                   " to the arm's serial device, or give --device PATH";
        }
        return "no device " + path + ": is the adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM*)";
    }
    if (contains(e.what(), "in use by another program")) {
        return path + " is in use by another program: close that program (fuser " + path +
               " names it) and try again";
    }
    if (contains(e.what(), "Permission denied")) {
        return "no permission to open " + path +
               ": join the dialout group (sudo usermod -aG dialout $USER), then log in again";
    }
    return std::string("cannot open ") + path + ": " + e.what();
}

}  // namespace

std::string devicePathOf(const CommonOptions& options) {
    if (options.port >= 0) {
        return CCdlCOM::devicePathOf(options.port);
    }
    return options.device;
}

std::string mappingVariableOf(const CommonOptions& options) {
    if (options.port < 0) {
        return "";
    }
    const std::string variable = "JORVANE_COM" + std::to_string(options.port);
    const char* value = std::getenv(variable.c_str());
    return value != nullptr && *value != '\0' ? variable : "";
}

Connection::Connection(const CommonOptions& options) : options_(options) {
    requireLineOptions(options_);
    if (options_.trace) {
        trace_ = std::make_unique<FrameTrace>(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }
}

Connection::~Connection() = default;

jorvane::ArmConnection::DeviceWrapper Connection::wrapper() {
    if (!trace_ && !capture_.is_open()) {
        return {};
    }
    return [this](CCdlCOM& port) -> std::unique_ptr<CCdlBase> {
        const auto record = [this](double t, const std::vector<std::uint8_t>& bytes,
                                   const char* direction, bool complete) {
            if (!capture_.is_open()) {
                return;
            }
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%.6f", t);
            capture_ << stamp << ' ' << direction << ' ' << hexBytes(bytes)
                     << (complete ? "" : " !") << '\n';
            capture_.flush();
        };
        return std::make_unique<TracingDevice>(
            port,
            [this, record](double t, const std::vector<std::uint8_t>& bytes) {
                record(t, bytes, ">", true);
                if (trace_) {
                    trace_->sent(t, bytes);
                }
            },
            [this, record](double t, const std::vector<std::uint8_t>& bytes, bool complete) {
                record(t, bytes, "<", complete);
                if (trace_) {
                    trace_->received(t, bytes, complete);
                }
            });
    };
}

jorvane::ArmConnection& Connection::openLine() {
    if (!options_.capture.empty()) {
        capture_.open(options_.capture);
        if (!capture_) {
            throw UsageError("cannot write the capture file '" + options_.capture +
                             "': " + std::strerror(errno));
        }
        capture_ << "# jorvane capture of " << devicePathOf(options_)
                 << ": seconds, > sent or < received, bytes\n";
    }
    const jorvane::LineAddress where = options_.port >= 0
                                           ? jorvane::LineAddress::port(options_.port)
                                           : jorvane::LineAddress::device(options_.device);
    lineOpened = true;
    connection_ = jorvane::ArmConnection::openLine(where, wrapper());
    return *connection_;
}

jorvane::ArmConnection& Connection::openArm(const ConfiguredArm& checked) {
    openLine();
    connection_->createArm(checked.file());
    return *connection_;
}

int runGuarded(const CommonOptions& options, const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError& e) {
        say(e.what());
        return refusedStatus();
    } catch (const ConfigRejected& e) {
        say(e.what());
        return refusedStatus();
    } catch (const ArmFailure& e) {
        say(e.what());
    } catch (const CannotOpenPortException& e) {
        say(openFailure(options, e));
    } catch (const CannotGetSetPortAttributesException&) {
        say(devicePathOf(options) +
            " does not take the arm's line settings (57600 bit/s, 8N1): is it a serial port?");
    } catch (const ReadNotCompleteException&) {
        say("no answer from the arm on " + lineText(options) + ": check power, cable and port");
    } catch (const WrongCRCException&) {
        say("the answers on " + lineText(options) +
            " fail their CRC check: wrong line speed (the arm talks at 57600 bit/s) or a noisy "
            "line");
    } catch (const LineFailureException& e) {
        say("the line to the arm on " + devicePathOf(options) + " failed: " + e.what() +
            " (is the cable in, the adapter still plugged in?)");
    } catch (const ConfigFileOpenException& e) {
        say(std::string(e.what()) + " (give another with --config FILE)");
        return refusedStatus();
    } catch (const MotorOutOfRangeException& e) {
        say(std::string(e.what()) + ": the target lies outside the motor's configured range");
    } catch (const ZVK::NoSolutionException& e) {
        say(std::string(e.what()) + ": the arm cannot reach that pose");
    } catch (const Exception& e) {
        if (isConfigurationError(e)) {
            say(options.config + ": " + e.what());
            return refusedStatus();
        }
        say(std::string(e.what()) + " (on " + devicePathOf(options) + ")");
    } catch (const std::invalid_argument& e) {
        say(e.what());
        return refusedStatus();
    } catch (const std::out_of_range& e) {
        say(e.what());
        return refusedStatus();
    } catch (const std::exception& e) {
        say(e.what());
    }
    return kExitArmFailed;
}

int runMotion(CArmControl& arm, const std::function<void()>& motion) {
    const InterruptDeferral deferral;
    arm.setCancelCheck([] { return interrupted(); });
    try {
        motion();
        if (!interrupted()) {
            arm.setCancelCheck({});
            return kExitDone;
        }
    } catch (const WaitCancelledException&) {
    } catch (...) {
        arm.setCancelCheck({});
        throw;
    }
    arm.setCancelCheck({});
    arm.holdAllMotors();
    say("interrupted: every motor was told to hold where it stands");
    return kExitInterrupted;
}

}  // namespace jorvane_tool
