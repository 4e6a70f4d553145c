// Asks the arm's master controller for its firmware and prints it with the
// answer length of the status dump 'X' that follows from it.
//
//   jorvane-query /dev/ttyUSB0    a device path
//   jorvane-query 3               port 3: $JORVANE_COM3, else /dev/ttyS3
//   jorvane-query --version

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "jorvane/common/Exception.h"
#include "jorvane/common/Version.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"

namespace {

constexpr std::uint8_t kMasterAddress = 24;
// The port field is a placeholder: openLine overwrites it in a copy for a digit argument, and
// passes the description unchanged beside a device path.
constexpr SerialPortDescription kArmLine{0, 57600, 8, 'N', 1, 300, 0};

// Only a single digit counts as a port, so "3" is port 3 while "12" and the empty string are
// handled as device paths.
bool isPortNumber(const std::string& argument) {
    return argument.size() == 1 && argument[0] >= '0' && argument[0] <= '9';
}

std::unique_ptr<CCdlCOM> openLine(const std::string& argument) {
    if (isPortNumber(argument)) {
        SerialPortDescription line = kArmLine;
        // Subtracting '0' turns the digit's character into its value, so '7' gives port 7.
        line.port = argument[0] - '0';
        return std::make_unique<CCdlCOM>(line);
    }
    return std::make_unique<CCdlCOM>(kArmLine, argument);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <device path | port digit>\n", argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--version") {
        std::printf("jorvane-query %s\n", jorvane::kVersion);
        return 0;
    }
    try {
        const std::unique_ptr<CCdlCOM> line = openLine(argv[1]);
        CCplSerialCRC protocol;
        // A false result does not stop the run: the port name and the 'X' answer length are still
        // printed, and only the exit status and the missing version line differ.
        const bool answered = protocol.init(*line, kMasterAddress);
        std::int16_t version = 0;
        std::int16_t revision = 0;
        protocol.getMasterFirmware(version, revision);
        std::printf("port: %s\n", line->name().c_str());
        if (!answered) {
            std::fprintf(stderr, "the master controller's firmware answer was not 'b'\n");
            std::printf("'X' answer length: %d\n", protocol.answerLength('X'));
            return 1;
        }
        std::printf("master firmware: version %d revision %d\n", version, revision);
        std::printf("'X' answer length: %d\n", protocol.answerLength('X'));
        return 0;
    } catch (const Exception& e) {
        // This handler stands first so that the error number is printed too; the one below has
        // only a text. Both fall through to exit status 1.
        std::fprintf(stderr, "%s (error %d)\n", e.what(), e.errorNumber());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
