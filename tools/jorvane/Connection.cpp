/*
 * Opens the line to the arm for a subcommand and turns whatever goes wrong into a message on
 * standard error and an exit status. A Connection checks the options, opens the capture file, then
 * opens either the bare line or a whole Arm, with a TracingDevice around the port when tracing or
 * capturing. runGuarded wraps the subcommand's body, and runMotion wraps a motion inside it. They
 * share lineOpened, which decides whether a refusal counts as bad usage or as a failed arm.
 */
#include "Connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "ArgumentChecks.h"
#include "Interrupt.h"
#include "TracingDevice.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFileRejectedException.h"
#include "jorvane/kinematics/NoSolutionException.h"
#include "jorvane/transport/ArmLine.h"

namespace jorvane_tool {

namespace {

// One subcommand a process: set as the line opens, read when it ends.
bool lineOpened = false;

// A refusal is status 2 only while nothing can have been sent.
int refusedStatus() { return lineOpened ? kExitArmFailed : kExitBadUsage; }

void say(const std::string& message) { std::fprintf(stderr, "jorvane: %s\n", message.c_str()); }

// "57600 bit/s, 8N1"
std::string lineSettingsText() {
    const SerialPortDescription& line = jorvane::kArmLine;
    // The parity value is itself the letter to print, so it is cast to char; to_string would print
    // its number.
    return std::to_string(line.baudRate) + " bit/s, " + std::to_string(line.dataBits) +
           static_cast<char>(line.parity) + std::to_string(line.stopBits);
}

std::string lineText(const CommonOptions& options) {
    return devicePathOf(options) + " at " + std::to_string(jorvane::kArmLine.baudRate) + " bit/s";
}

std::string lineLostText(const CommonOptions& options, const std::string& detail) {
    return "the line to the arm on " + devicePathOf(options) + " failed: " + detail +
           " (is the cable in, the adapter still plugged in?)";
}

// The device cannot be opened: say why in terms of what a person can change.
std::string openFailure(const CommonOptions& options, const CannotOpenPortException& e) {
    const std::string path = devicePathOf(options);
    const jorvane::LineAddress where = lineAddressOf(options);
    switch (e.systemError()) {
        case ENOENT:
            // Tested before the port number, because a numbered port may be mapped too, and the
            // next branch would then tell the user to set a variable that already names the
            // device.
            if (where.mapped()) {
                return "no device " + path + " (named by " + where.mappingVariable() +
                       "): is the adapter plugged in, and is " + where.mappingVariable() +
                       " right?";
            }
            if (options.port >= 0) {
                return "no device " + path + " for port " + std::to_string(options.port) +
                       ": set " + where.mappingVariable() +
                       " to the arm's serial device, or give --device PATH";
            }
            return "no device " + path +
                   ": is the adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM*)";
        case EBUSY:
            return path + " is in use by another program: close that program (fuser " + path +
                   " names it) and try again";
        case EACCES:
            return "no permission to open " + path +
                   ": join the dialout group (sudo usermod -aG dialout $USER), then log in again";
        default:
            return std::string("cannot open ") + path + ": " + e.what();
    }
}

}  // namespace

// A port of 0 or more wins over the device path. Port 0 is valid, which is why the unset value is
// -1.
jorvane::LineAddress lineAddressOf(const CommonOptions& options) {
    return options.port >= 0 ? jorvane::LineAddress::port(options.port)
                             : jorvane::LineAddress::device(options.device);
}

std::vector<int> sensorControllerIds(jorvane::Arm& arm) {
    return arm.withArm([](CArmControl& a) {
        std::vector<int> ids;
        for (int i = 0; i < a.robotBase().sensorControllerCount(); ++i) {
            ids.push_back(a.robotBase().sensorController(i).ctrlID());
        }
        return ids;
    });
}

// Follows the same port-first rule as lineAddressOf; keep the two in step, or messages will name a
// different device from the one opened.
std::string devicePathOf(const CommonOptions& options) {
    if (options.port >= 0) {
        return CCdlCOM::devicePathOf(options.port);
    }
    return options.device;
}

Connection::Connection(const CommonOptions& options) : options_(options) {
    requireLineOptions(options_);
    // trace_ stays null without --trace, and the code below tests the pointer rather than the
    // option.
    if (options_.trace) {
        trace_ = std::make_unique<FrameTrace>(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }
}

Connection::~Connection() = default;

jorvane::ArmConnection::DeviceWrapper Connection::wrapper() {
    // Looks at whether the capture file is open now, so openCapture must run before this. With
    // neither trace nor capture the empty wrapper leaves the port undecorated.
    if (!trace_ && !capture_.is_open()) {
        return {};
    }
    // The lambdas hold this, so the Connection must stay in place for as long as the wrapped
    // device is in use.
    return [this](CCdlCOM& port) -> std::unique_ptr<CCdlBase> {
        const auto record = [this](double t, const std::vector<std::uint8_t>& bytes,
                                   const char* direction, bool complete) {
            if (!capture_.is_open()) {
                return;
            }
            // A time of 1.5 is written as 1.500000, followed by the direction and the bytes; " !"
            // at the end marks an incomplete answer.
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%.6f", t);
            capture_ << stamp << ' ' << direction << ' ' << hexBytes(bytes)
                     << (complete ? "" : " !") << '\n';
            // Flushed after each record, so the file holds the traffic so far even if the process
            // ends abruptly.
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

void Connection::openCapture() {
    if (options_.capture.empty()) {
        return;
    }
    capture_.open(options_.capture);
    // Both callers open the capture before setting lineOpened, so a file that cannot be written
    // ends with status 2 and the arm untouched.
    if (!capture_) {
        throw UsageError("cannot write the capture file '" + options_.capture +
                         "': " + std::strerror(errno));
    }
    capture_ << "# jorvane capture of " << devicePathOf(options_)
             << ": seconds, > sent or < received, bytes\n";
}

jorvane::ArmConnection& Connection::openLine() {
    openCapture();
    // Set before the attempt, not after it: opening may already send bytes before it throws, and a
    // refusal from then on must not claim that nothing was sent.
    lineOpened = true;
    connection_ = jorvane::ArmConnection::openLine(lineAddressOf(options_), wrapper());
    return *connection_;
}

jorvane::Arm& Connection::open(const ConfiguredArm& checked, bool checkMotors) {
    openCapture();
    jorvane::ArmOptions armOptions;
    armOptions.line = lineAddressOf(options_);
    armOptions.configFile = checked.file();
    armOptions.checkMotors = checkMotors;
    armOptions.wrap = wrapper();
    // Notices go to standard error through say, which keeps standard output for the command's
    // results.
    armOptions.notice = [](const std::string& sentence) { say(sentence); };
    lineOpened = true;
    arm_ = jorvane::Arm::open(armOptions);
    return *arm_;
}

// Handlers are tried from top to bottom, so specific types must stay above the general Exception
// and std::exception. Those for refusals return refusedStatus: the same UsageError gives 2 before
// the line opens and 1 afterwards. The others only print their message and drop to the final
// return, kExitArmFailed.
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
        say(devicePathOf(options) + " does not take the arm's line settings (" +
            lineSettingsText() + "): is it a serial port?");
    } catch (const ReadNotCompleteException&) {
        say("no answer from the arm on " + lineText(options) + ": check power, cable and port");
    } catch (const WrongCRCException&) {
        say("the answers on " + lineText(options) +
            " fail their CRC check: wrong line speed (the arm talks at " +
            std::to_string(jorvane::kArmLine.baudRate) + " bit/s) or a noisy line");
    } catch (const LineFailureException& e) {
        say(lineLostText(options, e.what()));
    } catch (const LineLost& e) {
        say(lineLostText(options, e.what()));
    } catch (const ConfigFileOpenException& e) {
        say(std::string(e.what()) + " (give another with --config FILE)");
        return refusedStatus();
    } catch (const ConfigFileRejectedException& e) {
        say(e.what());
        return refusedStatus();
    } catch (const ConfigFileException& e) {
        // An exception that carries no file name is reported under the configured path.
        say((e.file().empty() ? options.config : e.file()) + ": " + e.what());
        return refusedStatus();
    } catch (const MotorOutOfRangeException& e) {
        say(std::string(e.what()) + ": the target lies outside the motor's configured range");
    } catch (const ZVK::NoSolutionException& e) {
        say(std::string(e.what()) + ": the arm cannot reach that pose");
    } catch (const Exception& e) {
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

// Runs one motion with interrupts deferred, offering the same interrupted() check both through the
// CancelScope and in the MoveOptions handed to the motion. Both guards last until this function
// returns. Only a cancelled wait is handled here and becomes status 130; other exceptions pass on
// to runGuarded.
int runMotion(const std::function<void(const jorvane::MoveOptions&)>& motion) {
    const InterruptDeferral deferral;
    const jorvane::CancelScope scope([] { return interrupted(); });
    jorvane::MoveOptions options;
    options.cancelCheck = [] { return interrupted(); };
    try {
        motion(options);
        return kExitDone;
    } catch (const WaitCancelledException&) {
        say("interrupted: every motor was told to hold where it stands");
        return kExitInterrupted;
    }
}

}  // namespace jorvane_tool
