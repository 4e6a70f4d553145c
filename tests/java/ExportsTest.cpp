// libjorvane as a loader sees it: the native methods and convertReading
// exported, the rest of the library hidden.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Every test gets its own handle: gtest runs SetUp before the test body and TearDown after it.
// JORVANE_LIBRARY has to come from the build as a string with the library's path.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves all undefined functions during the load, so a missing one fails here
        // and not at a later call. RTLD_LOCAL keeps the library's names out of the global scope.
        handle_ = dlopen(JORVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp has failed, and then there is no handle
        // to close.
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    void* symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

    void* handle_ = nullptr;
};

TEST_F(LoadedLibrary, ExportsEveryNativeMethodOfOrvaneArm) {
    const char* const methods[] = {"initialise",
                                   "shutdown",
                                   "getLocation",
                                   "moveTo",
                                   "moveToWithoutBlocking",
                                   "calibrate",
                                   "openGripper",
                                   "closeGripper",
                                   "unblock",
                                   "moveToRestingPosition",
                                   "getGripperPosition",
                                   "gripperClosed",
                                   "grippingSomething",
                                   "getMaximumSpeed",
                                   "setMaximumSpeed",
                                   "getMotorPosition",
                                   "rotateMotorTo",
                                   "rotateWristTo",
                                   "readSensors",
                                   "readProximitySensors",
                                   "readForceSensors"};
    for (const char* method : methods) {
        // JNI finds a method by Java_, package, class and method name joined by underscores. The
        // symbols are looked up but not called, so no Java machine is needed.
        EXPECT_NE(symbol(std::string("Java_tarlo_OrvaneArm_") + method), nullptr) << method;
    }
}

TEST_F(LoadedLibrary, HidesTheArmLibraryInside) {
    // CArmControl::CArmControl(), CCplSerialCRC::exchange and the binding's state.
    for (const char* hidden : {"_ZN11CArmControlC1Ev", "_ZN13CCplSerialCRC8exchangeEPKhPhRh",
                               "_ZN7jorvane3jni10armSessionEv"}) {
        EXPECT_EQ(symbol(hidden), nullptr) << hidden;
    }
}

TEST_F(LoadedLibrary, ConvertReadingScalesByThirteenTruncatingTowardZero) {
    using Convert = std::int32_t (*)(std::int32_t);
    auto convert = reinterpret_cast<Convert>(symbol("convertReading"));
    ASSERT_NE(convert, nullptr);
    struct Case {
        std::int32_t reading;
        std::int32_t expected;
    };
    // The expected value is 31 plus the reading divided by 13, the fraction dropped: 255 / 13 is
    // 19.6, giving 19 + 31 = 50. The pair -12 and -13 pins the direction of the cut, since
    // rounding down would turn -12 into 30.
    const Case cases[] = {{0, 31}, {12, 31}, {13, 32}, {255, 50}, {-12, 31}, {-13, 30}, {130, 41}};
    for (const Case& c : cases) {
        EXPECT_EQ(convert(c.reading), c.expected) << c.reading;
    }
}

}  // namespace
