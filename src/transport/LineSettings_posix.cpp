/*
 * Maps a baud rate and character format onto termios flags. The description's values are checked
 * before settings is touched, so a refused rate, size, parity or stop bit count leaves it as it
 * was; the flags are then built up from raw mode. The structure is only filled in here: the caller
 * still has to apply it to a device.
 */
#include "LineSettings.h"

#include <utility>

namespace {

// Rates above 38400 are listed just where the platform defines their constant, so the same rate
// may be accepted on one system and refused on another.
constexpr std::pair<int, speed_t> kSpeeds[] = {
    {50, B50},         {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},       {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

}  // namespace

std::optional<speed_t> termiosSpeed(int baudRate) {
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baudRate) {
            return speed;
        }
    }
    return std::nullopt;
}

bool applyLineSettings(termios& settings, const SerialPortDescription& description) {
    const std::optional<speed_t> speed = termiosSpeed(description.baudRate);
    if (!speed) {
        return false;
    }
    tcflag_t size = 0;
    switch (description.dataBits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    tcflag_t parity = 0;
    switch (description.parity) {
        case 'N':
            break;
        case 'E':
            parity = PARENB;
            break;
        case 'O':
            parity = PARENB | PARODD;
            break;
        default:
            return false;
    }
    if (description.stopBits != 1 && description.stopBits != 2) {
        return false;
    }

    // Has to run before the character format is set: it selects 8 data bits and turns parity off,
    // which would undo size and parity.
    cfmakeraw(&settings);
    // cfmakeraw does not clear CSTOPB, PARODD or CRTSCTS, so values left from an earlier use of
    // the port would otherwise survive.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= size | parity | CLOCAL | CREAD;
    if (description.stopBits == 2) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (parity != 0) {
        // A byte with a parity error arrives as 0, which the CRC then rejects.
        settings.c_iflag |= INPCK;
    }
    // One byte satisfies a read, so that a read of 0 bytes means end of file
    // rather than "nothing yet"; waiting is done with poll.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return cfsetispeed(&settings, *speed) == 0 && cfsetospeed(&settings, *speed) == 0;
}
