/*
 * Builds the texts that name a COM port and describe its mode, throwing on values the fixed
 * layouts cannot hold.
 */
#include "jorvane/transport/SerialPortDescription.h"

#include "jorvane/common/Exception.h"

std::string portName(std::int32_t port) {
    if (port < 0 || port > 9) {
        throw CannotOpenPortException("COM" + std::to_string(port), "port number must be 0 to 9");
    }
    return "COM" + std::string(1, static_cast<char>('0' + port));
}

std::string modeText(const SerialPortDescription& description) {
    // The system's mode-text parser expects fixed columns: the rate fills a
    // seven-wide field, every other value is one character.
    const bool fits = description.baudRate >= 1 && description.baudRate <= 999999 &&
                      description.dataBits >= 0 && description.dataBits <= 9 &&
                      description.stopBits >= 0 && description.stopBits <= 9 &&
                      description.parity > ' ' && description.parity < 127;
    // portName throws its own exception for a port outside 0 to 9, so with such a port the caller
    // gets CannotOpenPortException instead.
    if (!fits) {
        throw CannotGetSetPortAttributesException(portName(description.port));
    }
    std::string text = "baud=       parity=  data=  stop= ";
    const std::string rate = std::to_string(description.baudRate);
    // Replaces as many blanks as the rate has digits, so the later columns stay put: 9600, N, 8
    // and 1 give "baud=9600   parity=N  data=8  stop=1".
    text.replace(5, rate.size(), rate);
    text[19] = static_cast<char>(description.parity);
    text[26] = static_cast<char>('0' + description.dataBits);
    text[33] = static_cast<char>('0' + description.stopBits);
    return text;
}
