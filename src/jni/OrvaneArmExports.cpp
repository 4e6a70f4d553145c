// The native methods of tarlo.OrvaneArm (declared static there: the arm is
// one per process) and the plain export convertReading.

#include <jni.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "jni/ArmSession.h"
#include "jni/JavaErrors.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"
#include "jorvane/common/Exception.h"
#include "jorvane/jni/ConvertReading.h"
#include "jorvane/kinematics/JointParameters.h"

using namespace jorvane::jni;

namespace {

constexpr int kWristMotor = 3;
constexpr int kGripperMotor = 4;
// Shorter than the motor wait's 200 ms poll period: a joint move takes one
// position reading and returns, the motor going on to its target.
constexpr std::int32_t kJointWaitMs = 100;
constexpr std::int32_t kGripperTolerance = 100;
// Gripper encoder positions below this count as closed.
constexpr std::int32_t kGripperClosedBelow = 5165;
// The placement tables and grippingSomething index readings up to 15, so a lower count here would
// let them read past the end of the vector.
constexpr int kSensorReadings = 16;
constexpr double kMaxSpeedLimit = 255;

// The frame for calls that need an existing arm. The shared lock is taken before session.arm() is
// asked for, so shutdown cannot destroy the arm while body runs. Because the lock lives inside the
// guarded() lambda, an exception releases it before being translated for Java. Without an arm,
// session.arm() throws and the caller gets an IllegalStateException.
template <typename Body>
auto withArm(JNIEnv* env, Body&& body) noexcept {
    return guarded(env, [&] {
        ArmSession& session = armSession();
        ArmSession::Lock lock(session, false);
        return session.arm().withArm(body);
    });
}

// With five motors, 0 to 4 pass, while -1 and 5 throw. This concerns the motor's number; a target
// angle the motor cannot reach is reported separately, through JointMove.
void requireMotor(const CArmControl& arm, jint motor) {
    const int count = arm.motorCount();
    if (motor < 0 || motor >= count) {
        throw std::out_of_range("motor " + std::to_string(motor) +
                                " is not on this arm (motors 0 to " + std::to_string(count - 1) +
                                ")");
    }
}

// Returned instead of raising the Java exception on the spot, so that a caller with several moves
// can finish them first. kDone also covers failures that were only printed, so it does not prove
// that the motor arrived.
enum class JointMove { kDone, kOutOfRange };

// Every failure but an out-of-range target is reported on standard output
// and swallowed: the motor may well be on its way.
JointMove rotateMotor(CArmControl& arm, int motor, jint degrees) {
    const double angle = ZVK::degreesToRadians(degrees);
    try {
        arm.moveMotorToAngle(motor, angle, true, kJointWaitMs);
    } catch (const MotorOutOfRangeException&) {
        // This handler has to stay ahead of the general one, which would print the refusal and let
        // the caller see kDone.
        return JointMove::kOutOfRange;
    } catch (const Exception& e) {
        printRefusal(e);
    }
    return JointMove::kDone;
}

struct Location {
    double x;
    double y;
    double z;
};

// Copies the Java object's fields into a plain struct, so the move itself needs no JNI. Each
// lookup is checked before the next, since a failed one leaves a Java exception pending and an
// unusable class or field id. Null is refused first because GetDoubleField must not be given a
// null object.
Location readLocation(JNIEnv* env, jobject location) {
    if (location == nullptr) {
        throw JavaError(kNullPointer, "location is null");
    }
    jclass type = env->FindClass("tarlo/OrvaneLocation");
    checkJava(env);
    jfieldID x = env->GetFieldID(type, "x", "D");
    checkJava(env);
    jfieldID y = env->GetFieldID(type, "y", "D");
    checkJava(env);
    jfieldID z = env->GetFieldID(type, "z", "D");
    checkJava(env);
    const Location result{env->GetDoubleField(location, x), env->GetDoubleField(location, y),
                          env->GetDoubleField(location, z)};
    if (!std::isfinite(result.x) || !std::isfinite(result.y) || !std::isfinite(result.z)) {
        // The inverse kinematics would turn it into encoder targets, and a
        // NaN has no integer.
        throw std::invalid_argument("location must be finite, not (" + std::to_string(result.x) +
                                    ", " + std::to_string(result.y) + ", " +
                                    std::to_string(result.z) + ")");
    }
    return result;
}

// The wait flag also decides how an out-of-range target is reported: a blocking call raises the
// Java exception, a non-blocking one only prints the refusal and returns normally.
void moveToLocation(JNIEnv* env, CArmControl& arm, jobject location, bool wait) {
    // Read outside the try block, so a null or non-finite location reaches Java as an exception
    // even for the non-blocking call.
    const Location target = readLocation(env, location);
    try {
        arm.moveToPose(target.x, target.y, target.z, 0, 0, 0, wait);
    } catch (const MotorOutOfRangeException& e) {
        if (wait) {
            // This leaves a Java exception pending but does not throw in C++. Control simply runs
            // to the end of the function, and no JNI call may be added after it.
            raiseJavaOutOfRange(env);
        } else {
            printRefusal(e);
        }
    } catch (const ZVK::NoKinematicsModelException&) {
        // Java callers have always had this as a RuntimeException.
        throw;
    } catch (const Exception& e) {
        printRefusal(e);
    }
}

// The readings of the gripper's sensor controller (index 0), fresh from the
// arm. Refused before sending when the controller has fewer than 16.
const std::vector<std::int16_t>& readGripperSensors(CArmControl& arm) {
    // The result is a reference, not a copy, so callers use it up within the same withArm() body,
    // while the lock still keeps the arm alive.
    COrvBase& base = arm.robotBase();
    if (base.sensorControllerCount() < 1) {
        throw std::runtime_error("the arm has no sensor controller");
    }
    CSctBase& controller = base.sensorController(0);
    if (controller.sens_count() < kSensorReadings) {
        throw std::runtime_error("sensor controller 0 has " +
                                 std::to_string(controller.sens_count()) +
                                 " readings, 16 needed (sens_count)");
    }
    controller.recvDAT();
    // The check above looked at the controller's stated count; this one looks at what is really
    // stored after the exchange. Both matter, as the readings are later indexed without bounds
    // checks.
    if (controller.data().size() < static_cast<std::size_t>(kSensorReadings)) {
        throw std::runtime_error("sensor controller 0 answered too few readings");
    }
    return controller.data();
}

// Where one array element of a TarloSensorReading comes from.
struct Placement {
    // Index into both leftSensors and rightSensors. The row {2, 4, 12, true} puts reading 4 into
    // leftSensors[2] and reading 12 into rightSensors[2], both passed through convertReading().
    int element;
    int leftReading;
    int rightReading;
    bool proximity;  // converted by the proximity scale
};

// Readings 0 to 7 belong to the left side and 8 to 15 to the right, so the right reading is the
// left one plus 8. All are passed on unconverted.
constexpr std::array<Placement, 8> kAllSensors{{{0, 0, 8, false},
                                                {1, 1, 9, false},
                                                {2, 2, 10, false},
                                                {3, 3, 11, false},
                                                {4, 4, 12, false},
                                                {5, 5, 13, false},
                                                {6, 6, 14, false},
                                                {7, 7, 15, false}}};
// Element 4 of both sides comes from reading 11, as the sensors are wired.
constexpr std::array<Placement, 5> kProximitySensors{
    {{0, 0, 8, true}, {1, 1, 9, true}, {2, 4, 12, true}, {3, 5, 13, true}, {4, 11, 11, true}}};
constexpr std::array<Placement, 2> kForceSensors{{{0, 6, 14, false}, {1, 7, 15, false}}};

// A raw reading of 130 comes back as 130, or as 130 / 13 + 31 = 41 when the proximity scale
// applies.
jint readingValue(const std::vector<std::int16_t>& readings, int index, bool proximity) {
    return proximity ? convertReading(readings[index]) : readings[index];
}

jintArray sensorArray(JNIEnv* env, jobject reading, jclass type, const char* field) {
    jfieldID id = env->GetFieldID(type, field, "[I");
    checkJava(env);
    auto array = static_cast<jintArray>(env->GetObjectField(reading, id));
    // The Java constructor is what allocates the arrays. If it left the field null, the JNI array
    // calls that follow would be handed a null array.
    if (array == nullptr) {
        throw JavaError(kNullPointer, std::string("TarloSensorReading.") + field + " is null");
    }
    return array;
}

// A new TarloSensorReading with the placed readings; elements the arrays
// have no room for are dropped.
template <std::size_t N>
jobject newSensorReading(JNIEnv* env, const std::vector<std::int16_t>& readings,
                         const std::array<Placement, N>& placements) {
    // Creates the object through its no-argument constructor and fills the arrays found in it, so
    // the Java class decides their lengths. Elements without a placement keep the value the
    // constructor gave them.
    jclass type = env->FindClass("tarlo/TarloSensorReading");
    checkJava(env);
    jmethodID constructor = env->GetMethodID(type, "<init>", "()V");
    checkJava(env);
    jobject result = env->NewObject(type, constructor);
    checkJava(env);
    jintArray left = sensorArray(env, result, type, "leftSensors");
    jintArray right = sensorArray(env, result, type, "rightSensors");
    const jsize leftLength = env->GetArrayLength(left);
    const jsize rightLength = env->GetArrayLength(right);

    jint* leftElements = env->GetIntArrayElements(left, nullptr);
    checkJava(env);
    jint* rightElements = env->GetIntArrayElements(right, nullptr);
    // checkJava() would throw straight away and leave the left elements unreleased. They are given
    // back first, which JNI permits with an exception pending; JNI_ABORT discards them without
    // writing to the array.
    if (rightElements == nullptr) {
        env->ReleaseIntArrayElements(left, leftElements, JNI_ABORT);
        throw JavaExceptionPending{};
    }
    for (const Placement& p : placements) {
        // Each side is tested against its own length, as the two arrays may differ. With
        // kAllSensors and a left array of 5, elements 5 to 7 are dropped on the left only.
        if (p.element < leftLength) {
            leftElements[p.element] = readingValue(readings, p.leftReading, p.proximity);
        }
        if (p.element < rightLength) {
            rightElements[p.element] = readingValue(readings, p.rightReading, p.proximity);
        }
    }
    // Mode 0 writes the elements back and frees the buffer. The JVM may have handed out a copy, in
    // which case the values would not reach the Java array without this.
    env->ReleaseIntArrayElements(left, leftElements, 0);
    env->ReleaseIntArrayElements(right, rightElements, 0);
    return result;
}

}  // namespace

extern "C" {

// Integer division drops the remainder: 0 to 12 give 31, 13 gives 32 and 130 gives 41.
JNIEXPORT std::int32_t convertReading(std::int32_t reading) { return reading / 13 + 31; }

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_initialise(JNIEnv* env, jclass, jint port) {
    guarded(env, [&] {
        ArmSession& session = armSession();
        // Held alone, so that two threads initialising at once cannot both find the session empty:
        // the second one gets the IllegalStateException.
        ArmSession::Lock lock(session, true);
        session.open(port);
    });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_shutdown(JNIEnv* env, jclass) {
    guarded(env, [&] {
        ArmSession& session = armSession();
        // Waits until the calls holding the lock shared have returned. A call that gets the lock
        // afterwards finds no arm and is refused.
        ArmSession::Lock lock(session, true);
        session.close();
    });
}

JNIEXPORT jobject JNICALL Java_tarlo_OrvaneArm_getLocation(JNIEnv* env, jclass) {
    return withArm(env, [&](CArmControl& arm) -> jobject {
        double x = 0, y = 0, z = 0, phi = 0, theta = 0, psi = 0;
        // Fills all six variables by reference. Only x, y and z go into the Java object; the three
        // angles are just printed.
        arm.readPose(x, y, z, phi, theta, psi, true);
        printLine("    phi %f, theta %f, psi %f\n", phi, theta, psi);
        jclass type = env->FindClass("tarlo/OrvaneLocation");
        checkJava(env);
        jmethodID constructor = env->GetMethodID(type, "<init>", "(DDD)V");
        checkJava(env);
        jobject location = env->NewObject(type, constructor, x, y, z);
        checkJava(env);
        return location;
    });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_moveTo(JNIEnv* env, jclass, jobject location) {
    withArm(env, [&](CArmControl& arm) { moveToLocation(env, arm, location, true); });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_moveToWithoutBlocking(JNIEnv* env, jclass,
                                                                  jobject location) {
    withArm(env, [&](CArmControl& arm) { moveToLocation(env, arm, location, false); });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_calibrate(JNIEnv* env, jclass) {
    withArm(env, [](CArmControl& arm) { arm.calibrateAllMotors(); });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_openGripper(JNIEnv* env, jclass) {
    // Nothing is caught here, so a failed gripper move reaches Java as an exception, unlike a
    // failed joint move, which rotateMotor() prints.
    withArm(env, [](CArmControl& arm) { arm.moveGripperOpen(false, kGripperTolerance); });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_closeGripper(JNIEnv* env, jclass) {
    withArm(env, [](CArmControl& arm) { arm.moveGripperClosed(false, kGripperTolerance); });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_unblock(JNIEnv* env, jclass) {
    withArm(env, [](CArmControl& arm) { arm.unblockAll(); });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_moveToRestingPosition(JNIEnv* env, jclass) {
    withArm(env, [&](CArmControl& arm) {
        // Having motor 3 implies having motors 0 to 2, so one check covers the whole table. It
        // comes first so that an arm with too few motors is refused before anything moves.
        requireMotor(arm, kWristMotor);
        // An exception from this move ends the method before any joint is driven.
        arm.moveGripperClosed(false, kGripperTolerance);
        constexpr std::array<std::array<int, 2>, 4> kRestingJoints{
            {{0, 180}, {1, 127}, {2, 53}, {3, 180}}};
        // Every move is tried; only the first out-of-range target is raised,
        // once the others are done, since no JNI call may follow a Throw.
        bool outOfRange = false;
        for (const auto& [motor, degrees] : kRestingJoints) {
            // The |= evaluates its right side every time. Written as outOfRange ||
            // rotateMotor(...), the loop would skip the remaining joints after the first refusal.
            outOfRange |= rotateMotor(arm, motor, degrees) == JointMove::kOutOfRange;
        }
        if (outOfRange) {
            raiseJavaOutOfRange(env);
        }
    });
}

JNIEXPORT jint JNICALL Java_tarlo_OrvaneArm_getGripperPosition(JNIEnv* env, jclass) {
    return withArm(env, [](CArmControl& arm) -> jint {
        requireMotor(arm, kGripperMotor);
        return arm.readMotorEncoder(kGripperMotor, true);
    });
}

JNIEXPORT jboolean JNICALL Java_tarlo_OrvaneArm_gripperClosed(JNIEnv* env, jclass) {
    return withArm(env, [](CArmControl& arm) -> jboolean {
        requireMotor(arm, kGripperMotor);
        // The bound itself counts as open: 5164 is closed, 5165 is not.
        return arm.readMotorEncoder(kGripperMotor, true) < kGripperClosedBelow ? JNI_TRUE
                                                                               : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_tarlo_OrvaneArm_grippingSomething(JNIEnv* env, jclass) {
    return withArm(env, [](CArmControl& arm) -> jboolean {
        const std::vector<std::int16_t>& r = readGripperSensors(arm);
        // Both sides must agree: readings 1 and 9 are element 1 of the left and right side in
        // kAllSensors, 7 and 15 are element 7. The comparisons are strict, so a reading of exactly
        // 240 or 200 does not count.
        const bool gripping = r[1] > 240 && r[9] > 240 && r[7] > 200 && r[15] > 200;
        return gripping ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jdouble JNICALL Java_tarlo_OrvaneArm_getMaximumSpeed(JNIEnv* env, jclass) {
    return withArm(env, [](CArmControl& arm) -> jdouble {
        requireMotor(arm, kGripperMotor);
        // Only the gripper motor's limit is read, whereas setMaximumSpeed sets the limits of all
        // motors together.
        return arm.motorVelocityLimit(kGripperMotor);
    });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_setMaximumSpeed(JNIEnv* env, jclass, jdouble speed) {
    withArm(env, [&](CArmControl& arm) {
        // Converting a NaN or an infinity to an integer is undefined, and the
        // motors receive only the low byte of a limit: -1 would reach them as
        // 255, their fastest. So only what a byte carries is accepted.
        const double whole = std::trunc(speed);
        // Tests the truncated value, so 255.9 passes as 255 and -0.5 as 0, while 256 and -1 are
        // refused. NaN and infinities survive trunc() and fail isfinite().
        if (!std::isfinite(whole) || whole < 0 || whole > kMaxSpeedLimit) {
            throw std::invalid_argument("speed must be a finite value from 0 to 255, not " +
                                        std::to_string(speed));
        }
        arm.setAllVelocityLimits(static_cast<std::int16_t>(whole));
    });
}

JNIEXPORT jint JNICALL Java_tarlo_OrvaneArm_getMotorPosition(JNIEnv* env, jclass, jint motor) {
    return withArm(env, [&](CArmControl& arm) -> jint {
        requireMotor(arm, motor);
        // An encoder count, not degrees, so the result cannot be passed back to rotateMotorTo.
        return arm.readMotorEncoder(motor, true);
    });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_rotateMotorTo(JNIEnv* env, jclass, jint motor,
                                                          jint degrees) {
    withArm(env, [&](CArmControl& arm) {
        // An unknown motor number and an unreachable angle reach Java by different routes: the
        // first is thrown here, the second becomes an OrvaneOutOfRangeException below. Other arm
        // errors are only printed, so a normal return does not mean the target was reached.
        requireMotor(arm, motor);
        if (rotateMotor(arm, motor, degrees) == JointMove::kOutOfRange) {
            raiseJavaOutOfRange(env);
        }
    });
}

JNIEXPORT void JNICALL Java_tarlo_OrvaneArm_rotateWristTo(JNIEnv* env, jclass, jint degrees) {
    withArm(env, [&](CArmControl& arm) {
        requireMotor(arm, kWristMotor);
        if (rotateMotor(arm, kWristMotor, degrees) == JointMove::kOutOfRange) {
            raiseJavaOutOfRange(env);
        }
    });
}

JNIEXPORT jobject JNICALL Java_tarlo_OrvaneArm_readSensors(JNIEnv* env, jclass) {
    return withArm(env, [&](CArmControl& arm) {
        // The readings are fetched before any Java object is created, so a failed exchange leaves
        // nothing half built. The proximity and force variants below differ only in the table they
        // pass.
        return newSensorReading(env, readGripperSensors(arm), kAllSensors);
    });
}

JNIEXPORT jobject JNICALL Java_tarlo_OrvaneArm_readProximitySensors(JNIEnv* env, jclass) {
    return withArm(env, [&](CArmControl& arm) {
        return newSensorReading(env, readGripperSensors(arm), kProximitySensors);
    });
}

JNIEXPORT jobject JNICALL Java_tarlo_OrvaneArm_readForceSensors(JNIEnv* env, jclass) {
    return withArm(env, [&](CArmControl& arm) {
        // All 16 readings are still required and fetched, although this table uses just four: 6
        // and 7 for the left side, 14 and 15 for the right.
        return newSensorReading(env, readGripperSensors(arm), kForceSensors);
    });
}

}  // extern "C"
