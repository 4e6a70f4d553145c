/*
 * Runs applyLineSettings on termios structures in memory, so no serial device is needed. Each case
 * starts from a fresh cookedLine(), whose flags are mostly the opposite of what the line needs; a
 * flag the function forgets to touch therefore shows. One test reads back the accepted formats and
 * rates, the other expects false for values outside them.
 */
#include <gtest/gtest.h>

#include "transport/LineSettings.h"

namespace {

// Settings as a terminal might have them: cooked, with both kinds of flow
// control, so that every change shows.
termios cookedLine() {
    // CLOCAL and CREAD are left out on purpose of the check below: they can only be found set if
    // applyLineSettings sets them.
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | IXANY | ISTRIP;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

TEST(LineSettings, CharacterFormatAndRate) {
    struct Case {
        SerialPortDescription description;
        speed_t speed;
        tcflag_t size;
        tcflag_t parity;
        bool twoStopBits;
    };
    const Case cases[] = {
        {{0, 57600, 8, 'N', 1, 300, 0}, B57600, CS8, 0, false},
        {{0, 9600, 7, 'E', 1, 300, 0}, B9600, CS7, PARENB, false},
        {{0, 115200, 6, 'O', 2, 300, 0}, B115200, CS6, PARENB | PARODD, true},
        {{0, 300, 5, 'N', 2, 300, 0}, B300, CS5, 0, true},
    };
    for (const Case& c : cases) {
        // The start has 7 data bits, odd parity and two stop bits, so the 8N1 row passes only if
        // the old size, parity and stop bits are cleared first.
        termios t = cookedLine();
        ASSERT_TRUE(applyLineSettings(t, c.description)) << c.description.baudRate;
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        // Input parity checking has to follow the parity setting: on for 'E' and 'O', off for 'N'.
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0);

        // Raw, no flow control, modem lines ignored.
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0U);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), 0U);
        EXPECT_EQ(t.c_oflag & OPOST, 0U);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
        // With VMIN 1 and VTIME 0 a blocking read returns once one byte is there, and no terminal
        // timer runs.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

TEST(LineSettings, RefusesWhatTheLineCannotTake) {
    // Each row spoils one field of a good 8N1 description: the rate, the data bits, the parity
    // letter (lower case counts as wrong) or the stop bits.
    const SerialPortDescription cases[] = {
        {0, 57601, 8, 'N', 1, 300, 0}, {0, 0, 8, 'N', 1, 300, 0},     {0, -9600, 8, 'N', 1, 300, 0},
        {0, 57600, 4, 'N', 1, 300, 0}, {0, 57600, 9, 'N', 1, 300, 0}, {0, 57600, 8, 'M', 1, 300, 0},
        {0, 57600, 8, 'n', 1, 300, 0}, {0, 57600, 8, 'N', 0, 300, 0}, {0, 57600, 8, 'N', 3, 300, 0},
    };
    for (const SerialPortDescription& d : cases) {
        termios t = cookedLine();
        EXPECT_FALSE(applyLineSettings(t, d))
            << d.baudRate << " " << d.dataBits << " " << char(d.parity) << " " << d.stopBits;
    }
}

}  // namespace
