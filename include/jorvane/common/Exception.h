#pragma once

/// @file
/// The library's error model: every failure it detects is thrown as one of
/// these classes, each with a fixed negative error number and a message that
/// names the object concerned.

#include <cstdint>
#include <exception>
#include <string>

/// Base of every exception class of the library.
class Exception : public std::exception {
public:
    /// Keeps the message and the error number as given.
    Exception(std::string message, std::int32_t errorNumber);
    ~Exception() override = default;

    /// The message, e.g. "Motor timeout".
    const char* what() const noexcept override;
    /// The class's fixed negative number, e.g. -36.
    std::int32_t errorNumber() const noexcept;

private:
    std::string message_;
    std::int32_t errorNumber_;
};

/// Base of every failure of a line in use: a read or write the device
/// refused, a port no longer open, a frame that did not pass in full, an
/// answer with a bad CRC. A port that cannot be opened or configured is not
/// one: nothing was in use yet, and the caller has a different fault to mend.
class LineFailureException : public Exception {
protected:
    /// Keeps the message and the error number as given.
    LineFailureException(std::string message, std::int32_t errorNumber);
};

// Serial device (-10 .. -16)

/// The serial port could not be opened.
class CannotOpenPortException : public Exception {
public:
    /// Error -10: `"Cannot open port '<port>': <detail>"`.
    CannotOpenPortException(const std::string& port, const std::string& detail);
    /// The same with the operating system's error number (errno, or Windows' code).
    CannotOpenPortException(const std::string& port, const std::string& detail, int systemError);
    /// What the operating system said, 0 when the refusal was the library's
    /// own (a bad port number, another program holding the port).
    int systemError() const noexcept { return systemError_; }

private:
    int systemError_ = 0;
};

/// The serial port's settings could not be read or set.
class CannotGetSetPortAttributesException : public Exception {
public:
    /// Error -11: `"Cannot get/set attributes on '<port>'"`.
    explicit CannotGetSetPortAttributesException(const std::string& port);
};

/// A read or write on a port that is not open.
class PortNotOpenException : public LineFailureException {
public:
    /// Error -12: `"Port '<port>' not open"`.
    explicit PortNotOpenException(const std::string& port);
};

/// The device refused a read.
class DeviceReadException : public LineFailureException {
public:
    /// Error -13: `"Read failure on port '<port>': <detail>"`.
    DeviceReadException(const std::string& port, const std::string& detail);
};

/// The device refused a write.
class DeviceWriteException : public LineFailureException {
public:
    /// Error -14: `"Write failure on port '<port>': <detail>"`.
    DeviceWriteException(const std::string& port, const std::string& detail);
};

/// Common base of the two not-complete errors, so that one catch takes both.
class ReadWriteNotCompleteException : public LineFailureException {
protected:
    /// Keeps the message and the error number as given.
    ReadWriteNotCompleteException(std::string message, std::int32_t errorNumber);
};

/// Not every byte of a frame could be written.
class WriteNotCompleteException : public ReadWriteNotCompleteException {
public:
    /// Error -15: `"Cannot write all date to '<port>'"` (the wording callers match).
    explicit WriteNotCompleteException(const std::string& port);
};

/// The answer did not arrive in full within the read time-out.
class ReadNotCompleteException : public ReadWriteNotCompleteException {
public:
    /// Error -16: `"Cannot read all data from '<port>'"`.
    explicit ReadNotCompleteException(const std::string& port);
};

// Protocol (-20)

/// An answer arrived with a bad CRC.
class WrongCRCException : public LineFailureException {
public:
    /// Error -20: `"CRC check failed"`.
    WrongCRCException();
};

// Robot model (-32 .. -37); name is a record code such as "SCP" or "PVP".

/// A motor or controller refused a read command.
class ParameterReadingException : public Exception {
public:
    /// Error -32: `"Reading '<name>' parameters failed"`.
    explicit ParameterReadingException(const std::string& name);
};

/// A motor refused a write command.
class ParameterWritingException : public Exception {
public:
    /// Error -33: `"Writing '<name>' parameters failed"`.
    explicit ParameterWritingException(const std::string& name);
};

/// A record read back differed from the one written, three times.
class WrongParameterException : public Exception {
public:
    /// Error -34: `"Wrong parameters '<name>' set"`.
    explicit WrongParameterException(const std::string& name);
};

/// A target outside the motor's encoder range; nothing was sent.
class MotorOutOfRangeException : public Exception {
public:
    /// Error -35: `"Encoders for motor are out of range"`.
    MotorOutOfRangeException();
};

/// A motor did not arrive within the wait's time limit.
class MotorTimeoutException : public Exception {
public:
    /// Error -36: `"Motor timeout"`.
    MotorTimeoutException();
};

/// A motor reported a crash (status 40) during a wait.
class MotorCrashException : public Exception {
public:
    /// Error -37: `"Motor crashed"`.
    MotorCrashException();
};

/// A wait ended early because its cancel check asked for it (a Ctrl-C, a
/// remote stop); the motors go on until told otherwise.
class WaitCancelledException : public Exception {
public:
    /// Error -38: `"Wait cancelled"`.
    WaitCancelledException();
};

/// A motion whose motors stopped making progress before their targets (a
/// load too heavy, an obstacle); the session holds them where they stand.
class MotorStalledException : public Exception {
public:
    /// Error -39: `"Motor stalled before its target"`.
    MotorStalledException();
};

// Configuration file (-40 .. -46)

/// Base of every configuration failure: besides the message, the file and
/// the line it concerns, so that a caller can point a person at the line
/// without reading the message.
class ConfigFileException : public Exception {
public:
    /// The file as the caller named it; empty for a stream without a name.
    const std::string& file() const noexcept;
    /// The 1-based line the failure concerns; 0 when it concerns none.
    int line() const noexcept;

protected:
    /// Keeps the message, the number and the place as given.
    ConfigFileException(std::string message, std::int32_t errorNumber, std::string file, int line);

private:
    std::string file_;
    int line_;
};

/// The configuration file could not be opened, or is not a file to read.
class ConfigFileOpenException : public ConfigFileException {
public:
    /// Error -40: `"Cannot open configuration file '<file>'"`.
    explicit ConfigFileOpenException(const std::string& file);
    /// Error -40: `"Cannot open configuration file '<file>': <detail>"`, the
    /// detail saying why ("it is a folder", where a name was looked for).
    ConfigFileOpenException(const std::string& file, const std::string& detail);

    /// Why, when known; empty otherwise.
    const std::string& detail() const noexcept;

private:
    std::string detail_;
};

/// A lookup in a configuration file that is not open or has failed.
class ConfigFileStateException : public ConfigFileException {
public:
    /// Error -41: `"ConfigFile is not open or other failure"`.
    ConfigFileStateException();
    /// The same, for the named file.
    explicit ConfigFileStateException(const std::string& file);
};

/// The configuration has no such section.
class ConfigFileSectionNotFoundException : public ConfigFileException {
public:
    /// Error -42: `"Could not find section '<name>' in configfile"`.
    explicit ConfigFileSectionNotFoundException(const std::string& name,
                                                const std::string& file = {});
};

/// The section has no such subsection.
class ConfigFileSubsectionNotFoundException : public ConfigFileException {
public:
    /// Error -43: `"Could not find subsection '<name>' in configfile"`; line
    /// is the line of the section searched from.
    explicit ConfigFileSubsectionNotFoundException(const std::string& name,
                                                   const std::string& file = {}, int line = 0);
};

/// The subsection has no such key.
class ConfigFileEntryNotFoundException : public ConfigFileException {
public:
    /// Error -44: `"Could not find entry '<name>' in configfile"`; line is
    /// the line of the subsection searched from.
    explicit ConfigFileEntryNotFoundException(const std::string& name, const std::string& file = {},
                                              int line = 0);
};

/// An entry line that is not `key = "value";`, or a value the arm cannot use.
class ConfigFileSyntaxErrorException : public ConfigFileException {
public:
    /// Error -45: `"Syntax error in this line: '<line>'"`; lineNumber is that
    /// line's place in the file.
    explicit ConfigFileSyntaxErrorException(const std::string& line, const std::string& file = {},
                                            int lineNumber = 0);

    /// The line as read.
    const std::string& lineText() const noexcept;

private:
    std::string lineText_;
};
