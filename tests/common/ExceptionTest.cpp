/*
 * Throws the project's error classes and checks what a catch block gets from them. Two tests walk
 * a table whose rows carry a small throwing function, so that the throw happens inside the loop's
 * try block: one compares text and number, the other which base class catches the error. The
 * remaining tests check shared base classes directly and that a copied exception keeps its
 * contents. Changing a listed text, number or base class makes a check here fail.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoSolutionException.h"

namespace {

struct Case {
    // Throws when called, so one table can hold errors of many classes. A vector of Exception
    // objects would slice each of them down to the base.
    std::function<void()> raise;
    std::string message;
    int number;
};

TEST(Exception, EveryClassCarriesItsMessageAndNumber) {
    const std::vector<Case> cases = {
        {[] { throw CannotOpenPortException("COM3", "info from win32-system not yet available"); },
         "Cannot open port 'COM3': info from win32-system not yet available", -10},
        {[] { throw CannotGetSetPortAttributesException("COM3"); },
         "Cannot get/set attributes on 'COM3'", -11},
        {[] { throw PortNotOpenException("COM1"); }, "Port 'COM1' not open", -12},
        {[] { throw DeviceReadException("COM2", "ReadFile failed"); },
         "Read failure on port 'COM2': ReadFile failed", -13},
        {[] { throw DeviceWriteException("COM2", "PurgeComm failed"); },
         "Write failure on port 'COM2': PurgeComm failed", -14},
        {[] { throw WriteNotCompleteException("COM4"); }, "Cannot write all date to 'COM4'", -15},
        {[] { throw ReadNotCompleteException("COM4"); }, "Cannot read all data from 'COM4'", -16},
        {[] { throw WrongCRCException(); }, "CRC check failed", -20},
        {[] { throw ParameterReadingException("SCP"); }, "Reading 'SCP' parameters failed", -32},
        {[] { throw ParameterWritingException("TPS"); }, "Writing 'TPS' parameters failed", -33},
        {[] { throw WrongParameterException("DYL"); }, "Wrong parameters 'DYL' set", -34},
        {[] { throw MotorOutOfRangeException(); }, "Encoders for motor are out of range", -35},
        {[] { throw MotorTimeoutException(); }, "Motor timeout", -36},
        {[] { throw MotorCrashException(); }, "Motor crashed", -37},
        {[] { throw ConfigFileOpenException("orvane5W.cfg"); },
         "Cannot open configuration file 'orvane5W.cfg'", -40},
        {[] { throw ConfigFileStateException(); }, "ConfigFile is not open or other failure", -41},
        {[] { throw ConfigFileSectionNotFoundException("[ORVANE]"); },
         "Could not find section '[ORVANE]' in configfile", -42},
        {[] { throw ConfigFileSubsectionNotFoundException("[GENERAL]"); },
         "Could not find subsection '[GENERAL]' in configfile", -43},
        {[] { throw ConfigFileEntryNotFoundException("motcnt"); },
         "Could not find entry 'motcnt' in configfile", -44},
        {[] { throw ConfigFileSyntaxErrorException("maxppwm = 70;"); },
         "Syntax error in this line: 'maxppwm = 70;'", -45},
        {[] { throw ZVK::NoSolutionException(); }, "No solution found", -60},
    };
    for (const auto& c : cases) {
        try {
            // The throw leaves the try block here, so the next line is reached only if raise()
            // returns. ADD_FAILURE records a failure without throwing, and the loop goes on with
            // the next row.
            c.raise();
            ADD_FAILURE() << "nothing thrown for " << c.message;
        } catch (const Exception& e) {
            // message is a std::string, so this compares characters. With a C string on both sides
            // EXPECT_EQ would compare addresses.
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.errorNumber(), c.number) << c.message;
        }
    }
}

TEST(Exception, NotCompleteErrorsShareOneCatch) {
    // EXPECT_THROW also accepts a class derived from the named one, so these checks depend on the
    // inheritance and not on text or number.
    EXPECT_THROW(throw ReadNotCompleteException("COM1"), ReadWriteNotCompleteException);
    EXPECT_THROW(throw WriteNotCompleteException("COM1"), ReadWriteNotCompleteException);
    EXPECT_THROW(throw WrongCRCException(), Exception);
    EXPECT_THROW(throw ZVK::NoSolutionException(), std::exception);
}

// Whoever decides between "the line is gone" and "the arm refused" catches
// one class; failures to open a port and the arm's own errors stay outside.
TEST(Exception, LineFailuresShareOneCatch) {
    struct Kind {
        std::function<void()> raise;
        bool lineFailure;
    };
    const std::vector<Kind> kinds = {
        {[] { throw PortNotOpenException("COM1"); }, true},
        {[] { throw DeviceReadException("COM1", "hung up"); }, true},
        {[] { throw DeviceWriteException("COM1", "hung up"); }, true},
        {[] { throw ReadNotCompleteException("COM1"); }, true},
        {[] { throw WriteNotCompleteException("COM1"); }, true},
        {[] { throw WrongCRCException(); }, true},
        {[] { throw CannotOpenPortException("COM1", "no such device"); }, false},
        {[] { throw CannotGetSetPortAttributesException("COM1"); }, false},
        {[] { throw MotorTimeoutException(); }, false},
        {[] { throw ParameterReadingException("PVP"); }, false},
        {[] { throw ConfigFileOpenException("orvane5W.cfg"); }, false},
        {[] { throw WaitCancelledException(); }, false},
    };
    for (const Kind& k : kinds) {
        // The order of the handlers matters, because the first one that fits is taken. Line
        // failures match Exception as well, so with that handler first a WrongCRCException would
        // end up in EXPECT_FALSE and fail. As it stands it goes to the first handler, while
        // MotorTimeoutException passes on to the second.
        try {
            k.raise();
        } catch (const LineFailureException& e) {
            EXPECT_TRUE(k.lineFailure) << e.what();
        } catch (const Exception& e) {
            EXPECT_FALSE(k.lineFailure) << e.what();
        }
    }
}

TEST(Exception, ACopyKeepsClassMessageAndNumber) {
    try {
        throw ParameterReadingException("PVP");
    } catch (const ParameterReadingException& caught) {
        // The copy is declared with the class that was thrown. Copying through a reference to the
        // base would keep only the base part.
        const ParameterReadingException copy = caught;
        EXPECT_STREQ(copy.what(), caught.what());
        EXPECT_EQ(copy.errorNumber(), -32);
        EXPECT_NE(copy.what(), caught.what());  // its own text, not a borrowed pointer
    }
}

}  // namespace
