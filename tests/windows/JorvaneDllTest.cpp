// jorvane.dll loaded as a 32-bit JVM loads it: found by LoadLibrary, the
// native methods looked up by their plain names and called with __stdcall,
// initialise and shutdown driving the virtual arm on COM<JORVANE_ARM_PORT>.
// The JNI environment is a table of our own with the few functions the
// binding calls on these paths; any other would be a null call and crash.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>
#include <jni.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the binding did to Java.
struct JavaSide {
    std::vector<std::string> thrown;
};
JavaSide javaSide;

jclass JNICALL findClass(JNIEnv*, const char* name) {
    static int dummy;
    return name == nullptr ? nullptr : reinterpret_cast<jclass>(&dummy);
}
jint JNICALL throwNew(JNIEnv*, jclass, const char* message) {
    javaSide.thrown.push_back(message == nullptr ? "" : message);
    return 0;
}
jboolean JNICALL exceptionCheck(JNIEnv*) { return javaSide.thrown.empty() ? JNI_FALSE : JNI_TRUE; }
void JNICALL deleteLocalRef(JNIEnv*, jobject) {}

// What the DLL prints on standard output (it shares msvcrt's stdout with
// us), caught in a temporary file.
class CapturedStdout {
public:
    CapturedStdout() {
        char directory[MAX_PATH] = {};
        char path[MAX_PATH] = {};
        EXPECT_NE(GetTempPathA(MAX_PATH, directory), 0u);
        EXPECT_NE(GetTempFileNameA(directory, "jor", 0, path), 0u);
        path_ = path;
        file_ = std::fopen(path, "w+b");
        EXPECT_NE(file_, nullptr) << path;
        std::fflush(stdout);
        saved_ = _dup(_fileno(stdout));
        if (file_ != nullptr) {
            _dup2(_fileno(file_), _fileno(stdout));
        }
    }
    ~CapturedStdout() {
        release();
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        DeleteFileA(path_.c_str());
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    std::string text() {
        release();
        std::string all;
        if (file_ != nullptr) {
            std::rewind(file_);
            char buffer[256];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
                all.append(buffer, got);
            }
        }
        return all;
    }

private:
    void release() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            _dup2(saved_, _fileno(stdout));
            _close(saved_);
            saved_ = -1;
        }
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

class LoadedDll : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* path = std::getenv("JORVANE_DLL");
        ASSERT_NE(path, nullptr) << "JORVANE_DLL must name jorvane.dll";
        dll = LoadLibraryA(path);
        ASSERT_NE(dll, nullptr) << path << ": error " << GetLastError();
    }
    static void TearDownTestSuite() {
        if (dll != nullptr) {
            FreeLibrary(dll);
        }
    }

    void SetUp() override {
        ASSERT_NE(dll, nullptr);
        table.FindClass = findClass;
        table.ThrowNew = throwNew;
        table.ExceptionCheck = exceptionCheck;
        table.DeleteLocalRef = deleteLocalRef;
        env.functions = &table;
        javaSide.thrown.clear();
    }

    template <typename Function>
    Function find(const char* name) const {
        FARPROC address = GetProcAddress(dll, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    }

    static HMODULE dll;
    JNINativeInterface_ table{};
    JNIEnv env{};
};

HMODULE LoadedDll::dll = nullptr;

// Calls function with three 32-bit arguments pushed right to left and says
// how many bytes of them are still on the stack when it returns: 0 for a
// __stdcall callee, which pops its arguments, 12 for a __cdecl one.
std::uint32_t argumentBytesLeft(void* function, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::uint32_t left = 0;
    // edi holds the stack pointer across the call: both conventions keep it.
    __asm__ __volatile__(
        "movl %%esp, %%edi\n\t"
        "pushl %%esi\n\t"
        "pushl %%edx\n\t"
        "pushl %%ecx\n\t"
        "call *%%ebx\n\t"
        "movl %%edi, %%eax\n\t"
        "subl %%esp, %%eax\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(left), "+b"(function), "+c"(a), "+d"(b), "+S"(c)
        :
        : "edi", "memory", "cc");
    return left;
}

TEST_F(LoadedDll, ConvertReadingIsAPlainCdeclFunction) {
    using Convert = std::int32_t (*)(std::int32_t);
    auto convert = find<Convert>("convertReading");
    ASSERT_NE(convert, nullptr);
    struct Case {
        std::int32_t reading;
        std::int32_t expected;
    };
    for (const Case& c : {Case{0, 31}, Case{13, 32}, Case{255, 50}, Case{-13, 30}}) {
        EXPECT_EQ(convert(c.reading), c.expected) << c.reading;
    }
    EXPECT_EQ(argumentBytesLeft(reinterpret_cast<void*>(convert), 13, 0, 0), 12u)
        << "the caller removes the arguments of a plain function";
}

TEST_F(LoadedDll, NativeMethodsAreStdcall) {
    auto position = find<void*>("Java_tarlo_OrvaneArm_getMotorPosition");
    ASSERT_NE(position, nullptr);
    // Not initialised: the binding raises a Java exception and returns.
    EXPECT_EQ(argumentBytesLeft(position, reinterpret_cast<std::uintptr_t>(&env), 0, 0), 0u)
        << "a 32-bit JVM calls native methods with __stdcall";
    EXPECT_EQ(javaSide.thrown.size(), 1u);
}

TEST_F(LoadedDll, StartsAndStopsTheArmOnItsComPort) {
    using Start = void(JNICALL*)(JNIEnv*, jclass, jint);
    using Stop = void(JNICALL*)(JNIEnv*, jclass);
    using Position = jint(JNICALL*)(JNIEnv*, jclass, jint);
    auto initialise = find<Start>("Java_tarlo_OrvaneArm_initialise");
    auto shutdown = find<Stop>("Java_tarlo_OrvaneArm_shutdown");
    auto motorPosition = find<Position>("Java_tarlo_OrvaneArm_getMotorPosition");
    ASSERT_TRUE(initialise && shutdown && motorPosition);
    const char* port = std::getenv("JORVANE_ARM_PORT");
    ASSERT_NE(port, nullptr);
    // initialise reads "orvane5W.cfg" from the working directory.
    ASSERT_TRUE(SetCurrentDirectoryA(JORVANE_SAMPLE_CONFIG_DIR));

    // Twice: shutdown must close the port for the next initialise to open it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CapturedStdout printed;
        initialise(&env, nullptr, std::atoi(port));
        EXPECT_EQ(printed.text(), "<< init\n  about to create...\n>> init\n");
        ASSERT_TRUE(javaSide.thrown.empty()) << javaSide.thrown.front();
        const jint position = motorPosition(&env, nullptr, 0);
        EXPECT_TRUE(javaSide.thrown.empty());
        EXPECT_EQ(motorPosition(&env, nullptr, 0), position) << "the arm is standing";
        motorPosition(&env, nullptr, 7);
        EXPECT_EQ(javaSide.thrown.size(), 1u) << "motor 7 is not on a five-motor arm";
        javaSide.thrown.clear();
        shutdown(&env, nullptr);
        EXPECT_TRUE(javaSide.thrown.empty());
    }
}

}  // namespace
