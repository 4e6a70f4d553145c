#pragma once

// The library's error model: every failure it detects is thrown as one of
// these classes, each with a fixed negative error number and a message that
// names the object concerned.

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    Exception(std::string message, std::int32_t errorNumber);
    ~Exception() override = default;

    const char* what() const noexcept override;
    std::int32_t errorNumber() const noexcept;

private:
    std::string message_;
    std::int32_t errorNumber_;
};

// Base of every failure of a line in use: a read or write the device
// refused, a port no longer open, a frame that did not pass in full, an
// answer with a bad CRC. A port that cannot be opened or configured is not
// one: nothing was in use yet, and the caller has a different fault to mend.
class LineFailureException : public Exception {
protected:
    LineFailureException(std::string message, std::int32_t errorNumber);
};

// Serial device (-10 .. -16)

class CannotOpenPortException : public Exception {
public:
    CannotOpenPortException(const std::string& port, const std::string& detail);
};

class CannotGetSetPortAttributesException : public Exception {
public:
    explicit CannotGetSetPortAttributesException(const std::string& port);
};

class PortNotOpenException : public LineFailureException {
public:
    explicit PortNotOpenException(const std::string& port);
};

class DeviceReadException : public LineFailureException {
public:
    DeviceReadException(const std::string& port, const std::string& detail);
};

class DeviceWriteException : public LineFailureException {
public:
    DeviceWriteException(const std::string& port, const std::string& detail);
};

// Common base of the two not-complete errors, so that one catch takes both.
class ReadWriteNotCompleteException : public LineFailureException {
protected:
    ReadWriteNotCompleteException(std::string message, std::int32_t errorNumber);
};

class WriteNotCompleteException : public ReadWriteNotCompleteException {
public:
    explicit WriteNotCompleteException(const std::string& port);
};

class ReadNotCompleteException : public ReadWriteNotCompleteException {
public:
    explicit ReadNotCompleteException(const std::string& port);
};

// Protocol (-20)

class WrongCRCException : public LineFailureException {
public:
    WrongCRCException();
};

// Robot model (-32 .. -37); name is a record code such as "SCP" or "PVP".

class ParameterReadingException : public Exception {
public:
    explicit ParameterReadingException(const std::string& name);
};

class ParameterWritingException : public Exception {
public:
    explicit ParameterWritingException(const std::string& name);
};

class WrongParameterException : public Exception {
public:
    explicit WrongParameterException(const std::string& name);
};

class MotorOutOfRangeException : public Exception {
public:
    MotorOutOfRangeException();
};

class MotorTimeoutException : public Exception {
public:
    MotorTimeoutException();
};

class MotorCrashException : public Exception {
public:
    MotorCrashException();
};

// A wait ended early because its cancel check asked for it (a Ctrl-C, a
// remote stop); the motors go on until told otherwise.
class WaitCancelledException : public Exception {
public:
    WaitCancelledException();
};

// Configuration file (-40 .. -45)

class ConfigFileOpenException : public Exception {
public:
    explicit ConfigFileOpenException(const std::string& file);
};

class ConfigFileStateException : public Exception {
public:
    ConfigFileStateException();
};

class ConfigFileSectionNotFoundException : public Exception {
public:
    explicit ConfigFileSectionNotFoundException(const std::string& name);
};

class ConfigFileSubsectionNotFoundException : public Exception {
public:
    explicit ConfigFileSubsectionNotFoundException(const std::string& name);
};

class ConfigFileEntryNotFoundException : public Exception {
public:
    explicit ConfigFileEntryNotFoundException(const std::string& name);
};

class ConfigFileSyntaxErrorException : public Exception {
public:
    explicit ConfigFileSyntaxErrorException(const std::string& line);
};
