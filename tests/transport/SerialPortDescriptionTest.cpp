/*
 * Pins down the two texts made from a port description, the port name and the mode text, together
 * with the values each refuses. Both have room for a fixed number of characters, so a value that
 * does not fit must raise an exception and not widen the text. The refusals use different
 * exception types, and for port names the error number and message are fixed too.
 */
#include <gtest/gtest.h>

#include "jorvane/common/Exception.h"
#include "jorvane/transport/SerialPortDescription.h"

namespace {

TEST(PortName, IsComAndTheDigit) {
    EXPECT_EQ(portName(0), "COM0");
    EXPECT_EQ(portName(3), "COM3");
    EXPECT_EQ(portName(9), "COM9");
}

TEST(PortName, RefusesNumbersWithoutADigit) {
    // The name has one digit: -1 would need a sign, and 10 is the first number with two digits.
    for (int port : {-1, 10, 42}) {
        try {
            portName(port);
            ADD_FAILURE() << port;
        } catch (const CannotOpenPortException& e) {
            EXPECT_EQ(e.errorNumber(), -10);
            EXPECT_EQ(std::string(e.what()), "Cannot open port 'COM" + std::to_string(port) +
                                                 "': port number must be 0 to 9");
        }
    }
}

TEST(ModeText, FillsTheFixedColumns) {
    struct Case {
        SerialPortDescription description;
        const char* text;
    };
    // The rate is padded on the right to six characters, so 9600 is followed by two blanks and the
    // separating one, and parity starts at the same place in each text.
    const Case cases[] = {
        {{3, 57600, 8, 'N', 1, 300, 0}, "baud=57600  parity=N data=8 stop=1"},
        {{3, 9600, 8, 'N', 1, 300, 0}, "baud=9600   parity=N data=8 stop=1"},
        {{3, 115200, 8, 'N', 1, 300, 0}, "baud=115200 parity=N data=8 stop=1"},
        {{0, 1, 7, 'E', 2, 0, 0}, "baud=1      parity=E data=7 stop=2"},
        {{9, 999999, 5, 'O', 1, 0, 0}, "baud=999999 parity=O data=5 stop=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modeText(c.description), c.text);
    }
}

TEST(ModeText, RefusesValuesTheColumnsCannotHold) {
    // One field is wrong in each row: a rate of zero or of seven digits, data bits of two digits,
    // negative stop bits, or a zero byte for the parity letter.
    const SerialPortDescription cases[] = {
        {3, 0, 8, 'N', 1, 300, 0},      {3, 1000000, 8, 'N', 1, 300, 0},
        {3, 57600, 10, 'N', 1, 300, 0}, {3, 57600, 8, 'N', -1, 300, 0},
        {3, 57600, 8, 0, 1, 300, 0},
    };
    for (const SerialPortDescription& d : cases) {
        EXPECT_THROW(modeText(d), CannotGetSetPortAttributesException)
            << d.baudRate << " " << d.dataBits << " " << d.stopBits << " " << d.parity;
    }
}

}  // namespace
