/*
 * Turns the simulator's command-line flags into a SimOptions and carries out text commands on a
 * running VirtualArm. parseOptions() first gathers raw strings for the flags that depend on the
 * number of motors or sensor controllers, then applies them once the configuration file or the
 * defaults have fixed that number, so their order among the flags does not matter.
 * runControlCommand() uses the same small parsers for numbers, readings, kinds, gripper feel and
 * faults. These report bad text by throwing std::invalid_argument, which parseOptions() passes on
 * to its caller and runControlCommand() turns into an error reply.
 */
#include "sim/SimOptions.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "jorvane/config/ConfigSearch.h"
#include "sim/ConfigSetup.h"

namespace orvsim {

namespace {

// Empty text gives no parts, and an empty last part is dropped while one in the middle is kept:
// '1,2,' has two parts, '1,,2' has three.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// Base 0 also accepts 0x10 as 16 and 010 as 8. Text left over after the number is an error, so
// '12ab' and '08' are refused, and both bounds are included.
long toNumber(const std::string& text, const std::string& flag, long low, long high) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) {
        throw std::invalid_argument(flag + ": '" + text + "' is not a number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

// Takes whatever std::stod takes, infinity and NaN included, so range checks are left to the
// callers.
double toReal(const std::string& text, const std::string& flag) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) {
        throw std::invalid_argument(flag + ": '" + text + "' is not a number");
    }
    return value;
}

std::array<std::uint8_t, kSensorReadings> toReadings(const std::vector<std::string>& values,
                                                     const std::string& flag) {
    if (values.size() > kSensorReadings) {
        throw std::invalid_argument(flag + ": at most 16 readings");
    }
    // Value-initialised, so readings not given are 0: '10,20' sets the first two and leaves the
    // rest at 0.
    std::array<std::uint8_t, kSensorReadings> readings{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        readings[i] = static_cast<std::uint8_t>(toNumber(values[i], flag, 0, 255));
    }
    return readings;
}

MotorKind toKind(const std::string& text) {
    if (text == "nmp") {
        return MotorKind::kNmp;
    }
    if (text == "classic") {
        return MotorKind::kClassic;
    }
    throw std::invalid_argument("kind: 'nmp' or 'classic', not '" + text + "'");
}

// The motor index comes from the caller, since the text carries only positions. Parts '100' and
// '900' mean open at 100, contact at 900 and, with no third part, 200 in every touched reading.
orvsim::GripperFeel toFeel(const std::vector<std::string>& parts, int motor,
                           const std::string& flag) {
    if (parts.size() < 2 || parts.size() > 3) {
        throw std::invalid_argument(flag + ": OPEN CONTACT [READING]");
    }
    GripperFeel feel;
    feel.motor = motor;
    feel.openPosition = static_cast<std::int32_t>(toNumber(parts[0], flag, -1000000, 1000000));
    feel.contactPosition = static_cast<std::int32_t>(toNumber(parts[1], flag, -1000000, 1000000));
    feel.touchedReadings.fill(
        static_cast<std::uint8_t>(parts.size() > 2 ? toNumber(parts[2], flag, 0, 255) : 200));
    return feel;
}

}  // namespace

// The defaults quoted here are plain text, so a change in parseOptions(), such as to the motor
// count of 5, has to be repeated here.
std::string usage() {
    return "usage: orvane-sim [flags]\n"
           "  --config FILE          motors, IDs and stops from a configuration file\n"
           "  --motors N             motor count (default 5), slave IDs 1..N\n"
           "  --slave-ids 1,2,...    slave ID of each motor\n"
           "  --sensor-ids 15,...    sensor controller IDs ('none' for none)\n"
           "  --sensors v0,...,v15   readings of the first sensor controller\n"
           "  --stops lo:hi,...      mechanical stops of each motor, physical counts\n"
           "  --start p,...          power-on position of each motor, physical counts\n"
           "  --firmware V.R         master firmware version and revision (default 4.42)\n"
           "  --kind nmp|classic     motor kind: answers the probe or not (default nmp)\n"
           "  --object OPEN:CONTACT[:R]  the gripper (last motor) closes on an object at\n"
           "                         CONTACT; the first sensor controller then reads R\n"
           "  --pwm-70               PWM limits read back as 70\n"
           "  --pace                 answers at the line's byte rate\n"
           "  --turnaround-us N      answer delay with --pace (default 1000)\n"
           "  --time-factor F        simulated time runs F times wall-clock time\n"
           "  --seed N               seed of the fault draws\n"
           "  --fault K[:CODE[:COUNT[:P]]]  K: drop crc truncate late garbage silent\n"
           "  --late-ms N            how late a 'late' answer comes (default 450)\n"
           "  --address N            bus address (default 24)\n"
           "  --link PATH            symbolic link to the device\n"
           "  --trace                every frame in and out on standard error\n"
           "  --no-control           ignore standard input (a terminal is read only while\n"
           "                         orvane-sim is its foreground job)\n"
           "  --view [PORT]          the arm live in a browser, on 127.0.0.1 (PORT 0 or\n"
           "                         none: any free one); its address is printed\n"
           "  --view-address ADDR    serve the view on ADDR instead: it has no login\n"
           "  --record FILE          every joint state with its time, as CSV\n"
           "  --replay FILE          play a recording in the view (with --view) instead\n"
           "                         of serving an arm\n"
           "  --replay-speed X       play it X times as fast (default 1)\n"
           "  --version              print the version and stop\n"
           "  (--view, --record and --replay take the arm's geometry from --config)\n";
}

// Fields are read left to right and missing ones keep the FaultRule defaults. 'drop:V:3:0.5' gives
// kind kDrop, code 86, count 3 and probability 0.5.
FaultRule parseFault(const std::string& text) {
    const std::vector<std::string> parts = split(text, ':');
    if (parts.empty() || parts.size() > 4) {
        throw std::invalid_argument("fault: kind[:code[:count[:probability]]], not '" + text + "'");
    }
    FaultRule rule;
    const std::string& kind = parts[0];
    if (kind == "drop") {
        rule.kind = FaultKind::kDrop;
    } else if (kind == "crc") {
        rule.kind = FaultKind::kCorruptCrc;
    } else if (kind == "truncate") {
        rule.kind = FaultKind::kTruncate;
    } else if (kind == "late") {
        rule.kind = FaultKind::kLate;
    } else if (kind == "garbage") {
        rule.kind = FaultKind::kGarbage;
    } else if (kind == "silent") {
        rule.kind = FaultKind::kSilent;
        // Set before the count field is read, so 'silent' alone has no end but 'silent:any:2' gets
        // a count of 2.
        rule.count = -1;
    } else {
        throw std::invalid_argument("fault: unknown kind '" + kind + "'");
    }
    // Both 'any' and an empty field leave the default code, so 'late::3' can set a count alone.
    if (parts.size() > 1 && parts[1] != "any" && !parts[1].empty()) {
        // A single character that is not a digit stands for its own code, so C is 67; digits are
        // read as a number, so 5 is code 5 and not the character '5'.
        rule.code = parts[1].size() == 1 && !std::isdigit(static_cast<unsigned char>(parts[1][0]))
                        ? static_cast<unsigned char>(parts[1][0])
                        : static_cast<int>(toNumber(parts[1], "fault code", 0, 255));
    }
    if (parts.size() > 2) {
        rule.count = static_cast<int>(toNumber(parts[2], "fault count", -1, 1000000000));
        if (rule.count == 0) {
            throw std::invalid_argument("fault count: -1 (without end) or at least 1");
        }
    }
    if (parts.size() > 3) {
        rule.probability = toReal(parts[3], "fault probability");
        if (rule.probability < 0.0 || rule.probability > 1.0) {
            throw std::invalid_argument("fault probability: 0 to 1");
        }
    }
    return rule;
}

// Flags are scanned first, then combined. Raw lists wait in local variables because their length
// must match a motor count that is final only after the scan and the configuration file. A flag
// given twice keeps its last value, while --fault adds a rule each time.
SimOptions parseOptions(const std::vector<std::string>& args) {
    SimOptions options;
    Setup& setup = options.setup;
    int motorCount = 5;
    std::vector<std::string> slaveIds;
    std::vector<std::string> sensorIds{"15"};
    std::vector<std::string> stops;
    std::vector<std::string> starts;
    std::vector<std::string> readings;
    std::vector<std::string> object;
    std::vector<FaultRule> faults;
    std::string config;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Takes the next argument and moves i on, so the loop does not read it as a flag. The
        // reference flag stays bound to the earlier element, so messages still name the right flag
        // after the step.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(flag + " needs a value");
            }
            return args[++i];
        };
        if (flag == "--help" || flag == "-h") {
            options.help = true;
        } else if (flag == "--version") {
            options.version = true;
        } else if (flag == "--config") {
            config = value();
        } else if (flag == "--motors") {
            motorCount = static_cast<int>(toNumber(value(), flag, 1, 12));
        } else if (flag == "--slave-ids") {
            slaveIds = split(value(), ',');
        } else if (flag == "--sensor-ids") {
            const std::string& v = value();
            sensorIds = v == "none" ? std::vector<std::string>{} : split(v, ',');
        } else if (flag == "--sensors") {
            readings = split(value(), ',');
        } else if (flag == "--stops") {
            stops = split(value(), ',');
        } else if (flag == "--start") {
            starts = split(value(), ',');
        } else if (flag == "--firmware") {
            // Version and revision are two whole numbers, not a decimal: 4.5 means revision 5, and
            // 4.42 revision 42.
            const std::vector<std::string> vr = split(value(), '.');
            if (vr.size() != 2) {
                throw std::invalid_argument("--firmware: VERSION.REVISION");
            }
            setup.firmwareVersion = static_cast<std::uint8_t>(toNumber(vr[0], flag, 0, 255));
            setup.firmwareRevision = static_cast<std::uint8_t>(toNumber(vr[1], flag, 0, 255));
        } else if (flag == "--kind") {
            setup.kind = toKind(value());
        } else if (flag == "--object") {
            object = split(value(), ':');
        } else if (flag == "--pwm-70") {
            setup.pwmLimitsReadBack70 = true;
        } else if (flag == "--pace") {
            setup.linePacing = true;
        } else if (flag == "--turnaround-us") {
            setup.turnaround = std::chrono::microseconds(toNumber(value(), flag, 0, 10000000));
        } else if (flag == "--time-factor") {
            setup.timeFactor = toReal(value(), flag);
            // Written as a negation so that NaN, for which such a comparison is false, is refused
            // as well.
            if (!(setup.timeFactor > 0.0)) {
                throw std::invalid_argument("--time-factor must be positive");
            }
        } else if (flag == "--seed") {
            setup.faultSeed = static_cast<std::uint32_t>(toNumber(value(), flag, 0, 4294967295L));
        } else if (flag == "--fault") {
            faults.push_back(parseFault(value()));
        } else if (flag == "--late-ms") {
            setup.lateBy = std::chrono::milliseconds(toNumber(value(), flag, 0, 100000));
        } else if (flag == "--address") {
            setup.address = static_cast<std::uint8_t>(toNumber(value(), flag, 0, 255));
        } else if (flag == "--link") {
            setup.linkPath = value();
        } else if (flag == "--trace") {
            options.trace = true;
        } else if (flag == "--no-control") {
            options.control = false;
        } else if (flag == "--view") {
            options.view = true;
            // The port is optional, so the next argument is taken only if it starts with a digit:
            // '--view 8080' uses both, '--view --pace' leaves --pace to the loop.
            if (i + 1 < args.size() && !args[i + 1].empty() &&
                std::isdigit(static_cast<unsigned char>(args[i + 1][0]))) {
                options.viewPort = static_cast<int>(toNumber(value(), flag, 0, 65535));
            }
        } else if (flag == "--view-address") {
            options.view = true;
            options.viewAddress = value();
        } else if (flag == "--record") {
            options.recordFile = value();
        } else if (flag == "--replay") {
            options.replayFile = value();
        } else if (flag == "--replay-speed") {
            options.replaySpeed = toReal(value(), flag);
            if (!(options.replaySpeed > 0.0) || options.replaySpeed > 1000.0) {
                throw std::invalid_argument("--replay-speed: more than 0, at most 1000");
            }
        } else {
            throw std::invalid_argument("unknown flag '" + flag + "'");
        }
    }

    const bool needsGeometry =
        options.view || !options.recordFile.empty() || !options.replayFile.empty();
    if (needsGeometry && config.empty()) {
        throw std::invalid_argument(
            "--view, --record and --replay draw the arm from its configuration: add --config FILE");
    }
    if (!options.replayFile.empty() && !options.view) {
        throw std::invalid_argument("--replay plays in the view: add --view [PORT]");
    }
    if (!options.replayFile.empty() && !options.recordFile.empty()) {
        throw std::invalid_argument("--replay and --record: one or the other");
    }
    // A bare name is also looked for among the installed samples.
    const bool bare = !config.empty() && config.find('/') == std::string::npos;
    // A name with a slash skips the search: my.cfg is looked for, ./my.cfg is used as written.
    options.config = bare ? jorvane::resolveConfigFile(config) : config;
    if (!config.empty()) {
        // The file decides the motors and sensor controllers, so --motors, --slave-ids and
        // --sensor-ids take effect only in the other branch.
        applyConfig(options.config, setup);
    } else {
        const Setup shape = Setup::arm(motorCount);
        // Only the motors are copied: taking the whole Setup would undo flags already stored, such
        // as --firmware and --kind.
        setup.motors = shape.motors;
        if (!slaveIds.empty()) {
            if (static_cast<int>(slaveIds.size()) != motorCount) {
                throw std::invalid_argument("--slave-ids: one ID per motor");
            }
            for (int m = 0; m < motorCount; ++m) {
                // IDs end at 127 because a position declaration is addressed to the ID plus 128,
                // and 127 + 128 = 255 still fits a byte.
                setup.motors[static_cast<std::size_t>(m)].slaveId = static_cast<std::uint8_t>(
                    toNumber(slaveIds[static_cast<std::size_t>(m)], "--slave-ids", 0, 127));
            }
        }
        // Emptied first so that the list replaces what Setup starts with; after 'none' it stays
        // empty, and --sensors or --object then throws.
        setup.sensorControllers.clear();
        for (const std::string& id : sensorIds) {
            SensorControllerSetup controller;
            controller.controllerId =
                static_cast<std::uint8_t>(toNumber(id, "--sensor-ids", 0, 255));
            setup.sensorControllers.push_back(controller);
        }
    }
    // From here on the flags refine what either branch built, so --stops also overrides stops from
    // the configuration file. Each pair is in physical counts and may be negative, as in
    // '-100:500'.
    if (!stops.empty()) {
        if (stops.size() != setup.motors.size()) {
            throw std::invalid_argument("--stops: one lo:hi pair per motor");
        }
        for (std::size_t m = 0; m < stops.size(); ++m) {
            const std::vector<std::string> pair = split(stops[m], ':');
            if (pair.size() != 2) {
                throw std::invalid_argument("--stops: lo:hi, not '" + stops[m] + "'");
            }
            setup.motors[m].lowerStop =
                static_cast<std::int32_t>(toNumber(pair[0], "--stops", -1000000, 1000000));
            setup.motors[m].upperStop =
                static_cast<std::int32_t>(toNumber(pair[1], "--stops", -1000000, 1000000));
        }
    }
    // A start outside the stops is accepted here; the MotorModel constructor clamps it.
    if (!starts.empty()) {
        if (starts.size() != setup.motors.size()) {
            throw std::invalid_argument("--start: one position per motor");
        }
        for (std::size_t m = 0; m < starts.size(); ++m) {
            setup.motors[m].startPosition =
                static_cast<std::int32_t>(toNumber(starts[m], "--start", -1000000, 1000000));
        }
    }
    if (!readings.empty()) {
        if (setup.sensorControllers.empty()) {
            throw std::invalid_argument("--sensors: there is no sensor controller");
        }
        setup.sensorControllers[0].readings = toReadings(readings, "--sensors");
    }
    if (!object.empty()) {
        if (setup.sensorControllers.empty()) {
            throw std::invalid_argument("--object: there is no sensor controller");
        }
        // The gripper is the last motor, so its index is the count less one: 4 for five motors.
        setup.sensorControllers[0].feel =
            toFeel(object, static_cast<int>(setup.motors.size()) - 1, "--object");
    }
    // Checked last, so pairs from the flags and from the file are both covered. MotorModel hands
    // them to std::clamp, which is undefined for a low bound above the high one. Equal stops pass.
    for (const MotorSetup& m : setup.motors) {
        if (m.lowerStop > m.upperStop) {
            throw std::invalid_argument("--stops: lower stop above upper stop");
        }
    }
    options.faults = faults;
    return options;
}

// Runs one line and returns the reply. A blank line gives an empty reply, a failure gives text
// starting with 'error: ', and success ends in 'ok', except after reopen, where the device path
// follows. quit is only ever set to true, so the caller must start it at false.
std::string runControlCommand(VirtualArm& arm, const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) {
        return "";
    }
    std::vector<std::string> rest;
    for (std::string w; in >> w;) {
        rest.push_back(w);
    }
    // Fetches a numbered word as a number from 0 to 255; that is the range of a byte, not a check
    // against the arm's motor count.
    const auto index = [&](std::size_t at, const char* what) {
        if (rest.size() <= at) {
            throw std::invalid_argument(std::string("missing ") + what);
        }
        return static_cast<int>(toNumber(rest[at], what, 0, 255));
    };
    try {
        if (word == "quit") {
            quit = true;
        } else if (word == "sensors") {
            const int controller = index(0, "controller");
            // index() has already thrown if there are no words, so begin() + 1 is valid. With a
            // controller but no values, the readings passed on are all 0.
            arm.setSensorReadings(controller,
                                  toReadings({rest.begin() + 1, rest.end()}, "sensors"));
        } else if (word == "position") {
            const int motor = index(0, "motor");
            if (rest.size() < 2) {
                throw std::invalid_argument("missing position");
            }
            arm.setEncoderPosition(motor,
                                   static_cast<std::int32_t>(
                                       toNumber(rest[1], "position", -2147483647L, 2147483647L)));
        } else if (word == "crash") {
            arm.crash(index(0, "motor"));
        } else if (word == "obstacle") {
            const int motor = index(0, "motor");
            if (rest.size() < 2) {
                throw std::invalid_argument("missing position or 'off'");
            }
            if (rest[1] == "off") {
                arm.setObstacle(motor, std::nullopt);
            } else {
                arm.setObstacle(motor,
                                static_cast<std::int32_t>(
                                    toNumber(rest[1], "obstacle", -2147483647L, 2147483647L)));
            }
        } else if (word == "object") {
            // Takes the same fields as --object, but separated by spaces, as in 'object 100 900
            // 50'. It acts on the first controller and the last motor.
            if (!rest.empty() && rest[0] == "off") {
                arm.setGripperFeel(0, std::nullopt);
            } else {
                arm.setGripperFeel(0, toFeel(rest, arm.motorCount() - 1, "object"));
            }
        } else if (word == "firmware") {
            arm.setFirmware(static_cast<std::uint8_t>(index(0, "version")),
                            static_cast<std::uint8_t>(index(1, "revision")));
        } else if (word == "kind") {
            if (rest.empty()) {
                throw std::invalid_argument("missing kind");
            }
            arm.setMotorKind(toKind(rest[0]));
        } else if (word == "timefactor") {
            if (rest.empty()) {
                throw std::invalid_argument("missing factor");
            }
            arm.setTimeFactor(toReal(rest[0], "timefactor"));
        } else if (word == "fault") {
            std::string text;
            for (const std::string& w : rest) {
                // Words are joined with colons into the form --fault takes, so 'fault late V 2'
                // becomes 'late:V:2'; text already holding colons works too. No words give an
                // empty string, which parseFault() refuses.
                text += (text.empty() ? "" : ":") + w;
            }
            arm.injectFault(parseFault(text));
        } else if (word == "faults") {
            arm.clearFaults();
        } else if (word == "close") {
            arm.closeLine();
        } else if (word == "reopen") {
            arm.reopenLine();
            // The path is asked for after reopening, so the reply names the device as it then
            // stands.
            return "ok " + arm.devicePath();
        } else if (word == "log") {
            std::string text;
            for (const LogEntry& e : arm.log()) {
                // Each entry ends its own line and 'ok' closes the reply, so a reader can tell
                // where the answer ends.
                text += describeLogEntry(e) + "\n";
            }
            return text + "ok";
        } else if (word == "clearlog") {
            arm.clearLog();
        } else if (word == "status") {
            std::string text;
            for (int m = 0; m < arm.motorCount(); ++m) {
                const MotorSnapshot s = arm.motor(m);
                // Large enough: the fixed text is 45 characters and six 32-bit numbers take at
                // most 11 each, 111 in all.
                char row[160];
                std::snprintf(row, sizeof row,
                              "motor %d slave %d status %d encoder %d target %d flag %d\n", m,
                              s.slaveId, s.status, s.encoder, s.target, s.flag);
                text += row;
            }
            return text + "ok";
        } else {
            return "error: unknown command '" + word + "'";
        }
    } catch (const std::exception& e) {
        // A mistyped command or an exception thrown by the arm becomes a reply, so it does not end
        // the simulator.
        return std::string("error: ") + e.what();
    }
    return "ok";
}

}  // namespace orvsim
