// The Win32 serial backend against the virtual arm: COMn is opened, set up,
// read and purged through the real kernel32 calls. Under Wine the ports are
// ptys linked into the prefix's dosdevices (see virtual-arms.sh).
//
// JORVANE_ARM_PORT      an arm built from the sample configuration, answers paced
// JORVANE_SILENT_PORT   an arm that never answers
// JORVANE_CLASSIC_PORT  an arm whose motors do not answer the probe
// JORVANE_LATE_PORT     an arm whose firmware answers come after the read limit
// JORVANE_MISSING_PORT  a port number that names no device

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"
#include "jorvane/robot/COrvBase.h"
#include "jorvane/transport/ArmLine.h"
#include "jorvane/transport/CCdlCOM.h"
#include "jorvane/transport/CCplSerialCRC.h"
#include "jorvane/transport/Crc.h"

namespace {

using jorvane::kMasterBusAddress;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kMasterFirmwareQuery = 'B';

int portFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] < '0' || value[0] > '9' || value[1] != '\0') {
        ADD_FAILURE() << variable << " must name a port digit";
        return 9;
    }
    return value[0] - '0';
}

SerialPortDescription armLine(int port) {
    SerialPortDescription line = jorvane::kArmLine;
    line.port = port;
    return line;
}

std::string comName(int port) { return "COM" + std::to_string(port); }

bool underWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A handle of our own on the port, to set it up before and to look at it
// after the device has had it.
class RawPort {
public:
    explicit RawPort(int port) {
        handle_ = CreateFileA(comName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    }
    ~RawPort() {
        if (open()) {
            CloseHandle(handle_);
        }
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }

    DCB state() const {
        DCB control{};
        control.DCBlength = sizeof control;
        EXPECT_TRUE(GetCommState(handle_, &control));
        return control;
    }
    COMMTIMEOUTS timeouts() const {
        COMMTIMEOUTS t{};
        EXPECT_TRUE(GetCommTimeouts(handle_, &t));
        return t;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool lineKeepsSevenBitsAndEvenParity(int port) {
    RawPort raw(port);
    EXPECT_TRUE(raw.open());
    DCB format = raw.state();
    format.ByteSize = 7;
    format.Parity = EVENPARITY;
    EXPECT_TRUE(SetCommState(raw.handle(), &format));
    const DCB kept = raw.state();
    return kept.ByteSize == 7 && kept.Parity == EVENPARITY;
}

// The master firmware query framed as the protocol frames it.
std::vector<std::uint8_t> firmwareQueryFrame(const CCplSerialCRC& protocol) {
    const std::uint8_t n = protocol.sendLength(kMasterFirmwareQuery);
    std::vector<std::uint8_t> packet(n, 0);
    packet[0] = kMasterFirmwareQuery;
    const std::uint16_t crc = computeCrc(packet.data(), n);
    std::vector<std::uint8_t> frame(3 + n + 2, 0);
    frame[0] = 0x01;
    frame[1] = kMasterBusAddress;
    frame[2] = n;
    std::copy(packet.begin(), packet.end(), frame.begin() + 3);
    frame[3 + n] = static_cast<std::uint8_t>(crc >> 8);
    frame[4 + n] = static_cast<std::uint8_t>(crc & 0xFF);
    return frame;
}

class Win32Serial : public ::testing::Test {
protected:
    const int armPort = portFromEnvironment("JORVANE_ARM_PORT");
    const int silentPort = portFromEnvironment("JORVANE_SILENT_PORT");
    const int classicPort = portFromEnvironment("JORVANE_CLASSIC_PORT");
    const int latePort = portFromEnvironment("JORVANE_LATE_PORT");
    const int missingPort = portFromEnvironment("JORVANE_MISSING_PORT");

    // The firmware query frame and its answer's size, from the arm that
    // answers in time.
    void firmwareQuery(std::vector<std::uint8_t>& frame, int& answerSize) const {
        CCdlCOM device(armLine(armPort));
        CCplSerialCRC protocol;
        ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
        frame = firmwareQueryFrame(protocol);
        answerSize = protocol.answerLength(kMasterFirmwareQuery) + 2;
    }
};

// --- Opening ---------------------------------------------------------------

TEST_F(Win32Serial, OpensComAndTheDigitAndAppliesTheModeText) {
    struct Case {
        SerialPortDescription line;
        BYTE parity;
        BYTE stopBits;
    };
    const Case cases[] = {
        {armLine(armPort), NOPARITY, ONESTOPBIT},
        {{armPort, 9600, 7, 'E', 2, 300, 0}, EVENPARITY, TWOSTOPBITS},
        {{armPort, 115200, 8, 'O', 1, 300, 0}, ODDPARITY, ONESTOPBIT},
    };
    // A Linux pty forces 8 data bits and no parity whatever is set: there
    // those two cannot show whether the mode text was applied.
    const bool keepsFormat = lineKeepsSevenBitsAndEvenParity(armPort);
    if (!keepsFormat) {
        std::printf(
            "note: COM%d keeps only 8 data bits and no parity (a pty?); "
            "data bits and parity not checked\n",
            armPort);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(modeText(c.line));
        // Leave the port in a state the device must undo: other settings,
        // flow control by CTS and XON/XOFF on.
        DCB other{};
        {
            RawPort before(armPort);
            ASSERT_TRUE(before.open());
            other = before.state();
            other.BaudRate = 4800;
            other.ByteSize = c.line.dataBits == 8 ? 7 : 8;
            other.Parity = c.parity == NOPARITY ? EVENPARITY : NOPARITY;
            other.StopBits = c.stopBits == ONESTOPBIT ? TWOSTOPBITS : ONESTOPBIT;
            other.fOutxCtsFlow = TRUE;
            other.fRtsControl = RTS_CONTROL_HANDSHAKE;
            other.fOutX = TRUE;
            other.fInX = TRUE;
            ASSERT_TRUE(SetCommState(before.handle(), &other));
            other = before.state();  // what the line really keeps
        }
        {
            CCdlCOM device(c.line);
            EXPECT_EQ(device.name(), comName(armPort));
        }
        RawPort after(armPort);
        ASSERT_TRUE(after.open());
        const DCB state = after.state();
        EXPECT_EQ(state.BaudRate, static_cast<DWORD>(c.line.baudRate));
        EXPECT_EQ(state.StopBits, c.stopBits);
        ASSERT_EQ(other.BaudRate, 4800u);
        ASSERT_NE(other.StopBits, c.stopBits);
        if (keepsFormat) {
            EXPECT_EQ(state.ByteSize, c.line.dataBits);
            EXPECT_EQ(state.Parity, c.parity);
        }
        ASSERT_TRUE(other.fOutxCtsFlow && other.fOutX && other.fInX) << "flow control not kept";
        EXPECT_FALSE(state.fOutxCtsFlow);
        EXPECT_FALSE(state.fOutX);
        EXPECT_FALSE(state.fInX);
    }
}

TEST_F(Win32Serial, APortThatIsNotThereCannotBeOpened) {
    try {
        CCdlCOM device(armLine(missingPort));
        ADD_FAILURE() << "opened " << device.name();
    } catch (const CannotOpenPortException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open port '" + comName(missingPort) +
                                             "': info from win32-system not yet available");
        EXPECT_EQ(e.errorNumber(), -10);
    }
}

TEST_F(Win32Serial, ThePortIsOpenedForOneUserOnly) {
    CCdlCOM device(armLine(armPort));
    if (underWine()) {
        // Windows refuses a second handle on an open COM port (share mode 0,
        // and the serial driver is exclusive); Wine opens one anyway.
        RawPort probe(armPort);
        if (probe.open()) {
            GTEST_SKIP() << "Wine opens a second handle on a COM port opened with share mode 0";
        }
    }
    EXPECT_THROW(CCdlCOM second(armLine(armPort)), CannotOpenPortException);
    RawPort raw(armPort);
    EXPECT_FALSE(raw.open());
}

TEST_F(Win32Serial, ClosingGivesThePortItsTimeoutsBack) {
    const COMMTIMEOUTS mine{40, 2, 700, 3, 900};
    {
        RawPort before(armPort);
        ASSERT_TRUE(before.open());
        COMMTIMEOUTS set = mine;
        ASSERT_TRUE(SetCommTimeouts(before.handle(), &set));
    }
    {
        RawPort probe(armPort);
        ASSERT_TRUE(probe.open());
        const COMMTIMEOUTS kept = probe.timeouts();
        if (kept.ReadTotalTimeoutConstant != mine.ReadTotalTimeoutConstant && underWine()) {
            // Windows keeps a port's time-outs in the driver across handles;
            // Wine keeps them with each open handle and starts every handle
            // at zero, so there is nothing that closing could give back.
            GTEST_SKIP() << "Wine does not keep COMMTIMEOUTS across CreateFileA/CloseHandle "
                            "(a new handle reads "
                         << kept.ReadIntervalTimeout << "," << kept.ReadTotalTimeoutConstant
                         << "), so their restoring cannot be seen";
        }
        ASSERT_EQ(kept.ReadTotalTimeoutConstant, mine.ReadTotalTimeoutConstant);
    }
    { CCdlCOM device(armLine(armPort)); }
    RawPort after(armPort);
    ASSERT_TRUE(after.open());
    const COMMTIMEOUTS restored = after.timeouts();
    EXPECT_EQ(restored.ReadIntervalTimeout, mine.ReadIntervalTimeout);
    EXPECT_EQ(restored.ReadTotalTimeoutMultiplier, mine.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(restored.ReadTotalTimeoutConstant, mine.ReadTotalTimeoutConstant);
    EXPECT_EQ(restored.WriteTotalTimeoutMultiplier, mine.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(restored.WriteTotalTimeoutConstant, mine.WriteTotalTimeoutConstant);
}

// --- Reads -----------------------------------------------------------------

TEST_F(Win32Serial, ASilentArmEndsAReadAfterItsTimeLimit) {
    CCdlCOM device(armLine(silentPort));
    // Any bytes will do: this arm answers nothing.
    const std::uint8_t frame[] = {0x01, kMasterBusAddress, 1, 'B', 0, 0};
    ASSERT_EQ(device.write(frame, sizeof frame), static_cast<std::int32_t>(sizeof frame));
    std::uint8_t answer[8] = {};
    const auto start = Clock::now();
    try {
        device.read(answer, sizeof answer);
        ADD_FAILURE() << "read from a silent arm";
    } catch (const ReadNotCompleteException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read all data from '" + comName(silentPort) + "'");
    }
    const auto took = Clock::now() - start;
    // ReadFile returns at once (the time-outs set at opening) and the loop
    // gives up at 300 ms: not before, and not blocked in the system.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 1s);
}

TEST_F(Win32Serial, ReadingNothingReturnsAtOnce) {
    CCdlCOM device(armLine(silentPort));
    std::uint8_t answer[1] = {0xEE};
    const auto start = Clock::now();
    EXPECT_EQ(device.read(answer, 0), 0);
    EXPECT_LT(Clock::now() - start, 200ms);
    EXPECT_EQ(answer[0], 0xEE);
}

TEST_F(Win32Serial, AReadTakesWhatItAsksForAndDropsTheRest) {
    CCdlCOM device(armLine(armPort));
    CCplSerialCRC protocol;
    ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
    const std::vector<std::uint8_t> frame = firmwareQueryFrame(protocol);
    const int answerSize = protocol.answerLength(kMasterFirmwareQuery) + 2;
    ASSERT_GT(answerSize, 3);

    device.write(frame.data(), static_cast<std::int32_t>(frame.size()));
    // The whole answer is in the system's buffer before the read begins.
    std::this_thread::sleep_for(200ms);
    std::vector<std::uint8_t> answer(answerSize + 4, 0xEE);
    ASSERT_EQ(device.read(answer.data(), 2), 2);
    EXPECT_EQ(answer[0], 'b');
    EXPECT_EQ(answer[2], 0xEE) << "stored beyond the count asked for";
    // The rest of that answer went with the purge after the read.
    EXPECT_THROW(device.read(answer.data(), 1), ReadNotCompleteException);

    // A complete answer, assembled from the pieces the paced arm sends.
    device.write(frame.data(), static_cast<std::int32_t>(frame.size()));
    ASSERT_EQ(device.read(answer.data(), answerSize), answerSize);
    EXPECT_EQ(answer[0], 'b');
    const std::uint16_t crc = computeCrc(answer.data(), static_cast<std::uint8_t>(answerSize - 2));
    EXPECT_EQ(answer[answerSize - 2], crc >> 8);
    EXPECT_EQ(answer[answerSize - 1], crc & 0xFF);
    EXPECT_EQ(answer[answerSize], 0xEE);
}

// An answer that comes after the read has given up waits in the input
// buffer; the next frame's write drops it, so that it is not taken for the
// answer to that frame.
TEST_F(Win32Serial, ALateAnswerWaitsForAReadButNotForTheNextFrame) {
    std::vector<std::uint8_t> frame;
    int answerSize = 0;
    ASSERT_NO_FATAL_FAILURE(firmwareQuery(frame, answerSize));
    const auto frameSize = static_cast<std::int32_t>(frame.size());
    CCdlCOM device(armLine(latePort));
    std::vector<std::uint8_t> answer(answerSize, 0);

    device.write(frame.data(), frameSize);
    EXPECT_THROW(device.read(answer.data(), answerSize), ReadNotCompleteException);
    std::this_thread::sleep_for(400ms);  // the answer is due 450 ms after the frame
    ASSERT_EQ(device.read(answer.data(), answerSize), answerSize) << "the late answer was dropped";
    EXPECT_EQ(answer[0], 'b');

    device.write(frame.data(), frameSize);
    EXPECT_THROW(device.read(answer.data(), answerSize), ReadNotCompleteException);
    std::this_thread::sleep_for(400ms);
    device.write(frame.data(), frameSize);
    EXPECT_THROW(device.read(answer.data(), answerSize), ReadNotCompleteException)
        << "the answer to the earlier frame was taken for this one's";
}

// --- The protocol and the robot model over the port ------------------------

TEST_F(Win32Serial, TheProtocolStartsWithTheMastersFirmware) {
    CCdlCOM device(armLine(armPort));
    CCplSerialCRC protocol;
    ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
    std::int16_t version = 0;
    std::int16_t revision = 0;
    protocol.getMasterFirmware(version, revision);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(revision, 42);

    // The longest answer there is, in one exchange.
    const std::uint8_t dump[1] = {'X'};
    std::uint8_t answer[kAnswerBufferSize] = {};
    std::uint8_t length = 0;
    protocol.exchange(dump, answer, length);
    EXPECT_EQ(length, protocol.answerLength('X'));
    EXPECT_GT(length, 100);
}

TEST_F(Win32Serial, ASilentArmCostsTheProtocolFourReadTimeouts) {
    CCdlCOM device(armLine(silentPort));
    CCplSerialCRC protocol;
    const auto start = Clock::now();
    EXPECT_THROW(protocol.init(device, kMasterBusAddress), ReadNotCompleteException);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1150ms);
    EXPECT_LT(took, 3s);
}

TEST_F(Win32Serial, TheArmIsCreatedFromItsConfigurationAndMoves) {
    CCdlCOM device(armLine(armPort));
    CCplSerialCRC protocol;
    ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
    CArmControl arm;
    arm.createFromConfigFile(JORVANE_SAMPLE_CONFIG, protocol);
    ASSERT_EQ(arm.motorCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(arm.robotBase().motor(i).nmp()) << "the probe was answered; motor " << i;
    }

    const CMotBase& motor = arm.robotBase().motor(1);
    const std::int32_t start = arm.readMotorEncoder(1, true);
    const std::int32_t target = start + 1500 <= motor.encoderMax() ? start + 1500 : start - 1500;
    ASSERT_GE(target, motor.encoderMin());
    arm.moveMotorToEncoder(1, target, true, 100, 20000);
    EXPECT_LT(std::abs(arm.readMotorEncoder(1, true) - target), 100);
}

TEST_F(Win32Serial, AnUnansweredProbeMeansTheOtherMotorKind) {
    CCdlCOM device(armLine(classicPort));
    CCplSerialCRC protocol;
    ASSERT_TRUE(protocol.init(device, kMasterBusAddress));
    MotorGroup motors;
    motors.count = 5;
    motors.slaveIds = {1, 2, 3, 4, 5};
    SensorControllerGroup sensors;
    GeneralDescription general;
    general.modelName = "Orvane5W";
    COrvBase base;
    const auto start = Clock::now();
    ASSERT_TRUE(base.create(general, motors, sensors, EffectorDescription{}, protocol));
    EXPECT_GE(Clock::now() - start, 1150ms) << "four unanswered attempts at the probe";
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(base.motor(i).nmp()) << i;
    }
    base.readAllPositions();
}

}  // namespace
