/*
 * Turns C++ failures into pending Java exceptions and prints the binding's console lines. The
 * catch block of guarded() calls translateCurrentException, which rethrows the exception being
 * handled to learn its type, then passes a Java class name and the text to throwJava. Both raising
 * functions step back when an exception is already pending, so the earlier failure is the one Java
 * sees.
 */
#include "jni/JavaErrors.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace jorvane::jni {

void checkJava(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        throw JavaExceptionPending{};
    }
}

void throwJava(JNIEnv* env, const char* javaClass, const char* message) noexcept {
    if (env->ExceptionCheck()) {
        return;
    }
    jclass type = env->FindClass(javaClass);
    if (type == nullptr) {
        return;  // FindClass has left NoClassDefFoundError pending
    }
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
}

void raiseJavaOutOfRange(JNIEnv* env) noexcept {
    if (env->ExceptionCheck()) {
        return;
    }
    jclass type = env->FindClass("tarlo/OrvaneOutOfRangeException");
    if (type == nullptr) {
        return;
    }
    // If the constructor or the object is null, the failed JNI call has left its own exception
    // pending, and that one reaches Java instead.
    jmethodID constructor = env->GetMethodID(type, "<init>", "()V");
    if (constructor != nullptr) {
        jobject error = env->NewObject(type, constructor);
        if (error != nullptr) {
            env->Throw(static_cast<jthrowable>(error));
            env->DeleteLocalRef(error);
        }
    }
    env->DeleteLocalRef(type);
}

void printRefusal(const std::exception& error) noexcept {
    printLine("sorry vorn, I can't do that: %s\n", error.what());
}

void printLine(const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

void translateCurrentException(JNIEnv* env) noexcept {
    try {
        // Needs an exception in flight: a bare throw without one ends the process. JavaError is
        // also a std::exception, so its handler must come first or its Java class would be lost.
        throw;
    } catch (const JavaExceptionPending&) {
        // The Java exception is already on its way.
    } catch (const JavaError& e) {
        throwJava(env, e.javaClass(), e.what());
    } catch (const std::invalid_argument& e) {
        throwJava(env, kIllegalArgument, e.what());
    } catch (const std::out_of_range& e) {
        throwJava(env, kIndexOutOfBounds, e.what());
    } catch (const std::bad_alloc& e) {
        throwJava(env, kOutOfMemory, e.what());
    } catch (const std::exception& e) {
        throwJava(env, kRuntime, e.what());
    } catch (...) {
        throwJava(env, kRuntime, "unknown native failure");
    }
}

}  // namespace jorvane::jni
