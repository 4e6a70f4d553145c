#pragma once

// How native failures reach the Java caller. Every exported function runs
// its body through guarded(), so no C++ exception ever unwinds into the JVM.

#include <jni.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace jorvane::jni {

constexpr const char* kIllegalArgument = "java/lang/IllegalArgumentException";
constexpr const char* kIllegalState = "java/lang/IllegalStateException";
constexpr const char* kIndexOutOfBounds = "java/lang/IndexOutOfBoundsException";
constexpr const char* kNullPointer = "java/lang/NullPointerException";
constexpr const char* kRuntime = "java/lang/RuntimeException";
constexpr const char* kOutOfMemory = "java/lang/OutOfMemoryError";

// A refusal by the binding itself that names its Java exception class.
class JavaError : public std::runtime_error {
public:
    JavaError(const char* javaClass, const std::string& message)
        : std::runtime_error(message), javaClass_(javaClass) {}
    const char* javaClass() const { return javaClass_; }

private:
    const char* javaClass_;
};

// Thrown after a JNI call left a Java exception pending: the native body
// must stop without making further JNI calls, and the pending exception is
// what the Java caller sees.
struct JavaExceptionPending {};

// Throws JavaExceptionPending when the last JNI call raised a Java exception.
void checkJava(JNIEnv* env);

// Raises a Java exception of the named class unless one is already pending.
void throwJava(JNIEnv* env, const char* javaClass, const char* message) noexcept;

// Creates and throws a tarlo.OrvaneOutOfRangeException.
void raiseJavaOutOfRange(JNIEnv* env) noexcept;

// "sorry vorn, I can't do that: <what>" on standard output.
void printRefusal(const std::exception& error) noexcept;

// printf to standard output, flushed at once so that the lines interleave
// with the Java side's own output on the same stream.
void printLine(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Turns the exception being handled into a pending Java exception.
void translateCurrentException(JNIEnv* env) noexcept;

// Runs body; whatever it throws becomes a Java exception and the function
// returns a zero value, which Java never sees because of that exception.
template <typename Body>
auto guarded(JNIEnv* env, Body&& body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    try {
        return body();
    } catch (...) {
        translateCurrentException(env);
    }
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

}  // namespace jorvane::jni
