/*
 * Gives each kind of failure its message and error number. The constructors compose a text from
 * the port, parameter or file name they get and pass it down to Exception, which stores both for
 * what() and errorNumber(). A handler can catch one type, LineFailureException for the port,
 * transfer and CRC failures built on it, ConfigFileException for configuration failures, or
 * Exception for the whole family. The configuration branch also carries a file name and a line,
 * with 0 where no line applies.
 */
#include "jorvane/common/Exception.h"

#include <utility>

// The text is taken by value and moved, so a message a derived constructor has just composed is
// not copied again.
Exception::Exception(std::string message, std::int32_t errorNumber)
    : message_(std::move(message)), errorNumber_(errorNumber) {}

// The pointer belongs to message_ and is valid only while this exception object lives; copy the
// text to keep it beyond the handler.
const char* Exception::what() const noexcept { return message_.c_str(); }

std::int32_t Exception::errorNumber() const noexcept { return errorNumber_; }

LineFailureException::LineFailureException(std::string message, std::int32_t errorNumber)
    : Exception(std::move(message), errorNumber) {}

// Built directly on Exception, so a handler for LineFailureException does not see a port that
// failed to open.
CannotOpenPortException::CannotOpenPortException(const std::string& port, const std::string& detail)
    : Exception("Cannot open port '" + port + "': " + detail, -10) {}

// Same text and number as the constructor above. systemError is stored beside them and does not
// enter the message by itself.
CannotOpenPortException::CannotOpenPortException(const std::string& port, const std::string& detail,
                                                 int systemError)
    : Exception("Cannot open port '" + port + "': " + detail, -10), systemError_(systemError) {}

CannotGetSetPortAttributesException::CannotGetSetPortAttributesException(const std::string& port)
    : Exception("Cannot get/set attributes on '" + port + "'", -11) {}

// Belongs to the line failures, so a handler for a broken line also gets calls made on a closed
// port.
PortNotOpenException::PortNotOpenException(const std::string& port)
    : LineFailureException("Port '" + port + "' not open", -12) {}

DeviceReadException::DeviceReadException(const std::string& port, const std::string& detail)
    : LineFailureException("Read failure on port '" + port + "': " + detail, -13) {}

DeviceWriteException::DeviceWriteException(const std::string& port, const std::string& detail)
    : LineFailureException("Write failure on port '" + port + "': " + detail, -14) {}

// The number comes from the derived class, so one handler can take both incomplete transfers and
// still tell -15 from -16.
ReadWriteNotCompleteException::ReadWriteNotCompleteException(std::string message,
                                                             std::int32_t errorNumber)
    : LineFailureException(std::move(message), errorNumber) {}

// "date" is the arm software's own wording; callers may match on it.
WriteNotCompleteException::WriteNotCompleteException(const std::string& port)
    : ReadWriteNotCompleteException("Cannot write all date to '" + port + "'", -15) {}

ReadNotCompleteException::ReadNotCompleteException(const std::string& port)
    : ReadWriteNotCompleteException("Cannot read all data from '" + port + "'", -16) {}

WrongCRCException::WrongCRCException() : LineFailureException("CRC check failed", -20) {}

ParameterReadingException::ParameterReadingException(const std::string& name)
    : Exception("Reading '" + name + "' parameters failed", -32) {}

ParameterWritingException::ParameterWritingException(const std::string& name)
    : Exception("Writing '" + name + "' parameters failed", -33) {}

WrongParameterException::WrongParameterException(const std::string& name)
    : Exception("Wrong parameters '" + name + "' set", -34) {}

MotorOutOfRangeException::MotorOutOfRangeException()
    : Exception("Encoders for motor are out of range", -35) {}

MotorTimeoutException::MotorTimeoutException() : Exception("Motor timeout", -36) {}

MotorCrashException::MotorCrashException() : Exception("Motor crashed", -37) {}

WaitCancelledException::WaitCancelledException() : Exception("Wait cancelled", -38) {}

MotorStalledException::MotorStalledException()
    : Exception("Motor stalled before its target", -39) {}

// The message is used as given: file and line are not added to it, so a handler that wants them in
// its output asks file() and line().
ConfigFileException::ConfigFileException(std::string message, std::int32_t errorNumber,
                                         std::string file, int line)
    : Exception(std::move(message), errorNumber), file_(std::move(file)), line_(line) {}

const std::string& ConfigFileException::file() const noexcept { return file_; }

int ConfigFileException::line() const noexcept { return line_; }

ConfigFileOpenException::ConfigFileOpenException(const std::string& file)
    : ConfigFileException("Cannot open configuration file '" + file + "'", -40, file, 0) {}

// The reason goes into the message and is also kept alone, so a caller can show detail() without
// cutting it out of what().
ConfigFileOpenException::ConfigFileOpenException(const std::string& file, const std::string& detail)
    : ConfigFileException("Cannot open configuration file '" + file + "': " + detail, -40, file, 0),
      detail_(detail) {}

const std::string& ConfigFileOpenException::detail() const noexcept { return detail_; }

// Delegates, so the text and -41 are written in one place.
ConfigFileStateException::ConfigFileStateException() : ConfigFileStateException(std::string()) {}

ConfigFileStateException::ConfigFileStateException(const std::string& file)
    : ConfigFileException("ConfigFile is not open or other failure", -41, file, 0) {}

ConfigFileSectionNotFoundException::ConfigFileSectionNotFoundException(const std::string& name,
                                                                       const std::string& file)
    : ConfigFileException("Could not find section '" + name + "' in configfile", -42, file, 0) {}

// A missing subsection has no line of its own; ConfigFile passes the line of the section header
// after which it searched.
ConfigFileSubsectionNotFoundException::ConfigFileSubsectionNotFoundException(
    const std::string& name, const std::string& file, int line)
    : ConfigFileException("Could not find subsection '" + name + "' in configfile", -43, file,
                          line) {}

// Here ConfigFile passes the line of the subsection header.
ConfigFileEntryNotFoundException::ConfigFileEntryNotFoundException(const std::string& name,
                                                                   const std::string& file,
                                                                   int line)
    : ConfigFileException("Could not find entry '" + name + "' in configfile", -44, file, line) {}

// line is the text of the offending line and lineNumber its position. The text is stored as well,
// so lineText() returns it unaltered by the message around it.
ConfigFileSyntaxErrorException::ConfigFileSyntaxErrorException(const std::string& line,
                                                               const std::string& file,
                                                               int lineNumber)
    : ConfigFileException("Syntax error in this line: '" + line + "'", -45, file, lineNumber),
      lineText_(line) {}

const std::string& ConfigFileSyntaxErrorException::lineText() const noexcept { return lineText_; }
