/*
 * Checks the readers that turn configuration entries into typed records. Each test starts from the
 * text of the sample file, changes or drops single entries with the helpers from SampleConfig.h,
 * and runs a reader over the result. One table lists values that are accepted and what they
 * become, another lists values that are refused with a syntax error. The rest covers the unedited
 * sample, the gripper keys and the handling of missing keys.
 */
#include "jorvane/config/ConfigFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "config/SampleConfig.h"
#include "jorvane/common/Exception.h"

namespace {

using jorvane_test::sampleConfigText;
using jorvane_test::withValue;
using jorvane_test::withoutEntry;

// Runs a reader over an in-memory file.
template <class Read>
auto readFrom(const std::string& text, Read read) {
    // Each call gets its own stream and ConfigFile, because a ConfigFile cannot be used further
    // after a failed lookup. The result is returned by value, so it does not refer to either of
    // them.
    std::istringstream stream(text);
    ConfigFile file(stream);
    return read(file);
}

TEST(RecordReaders, ReadTheSampleFile) {
    const std::string text = sampleConfigText("orvane5W.cfg");
    const GeneralDescription general =
        readFrom(text, [](ConfigFile& f) { return f.readGeneral(); });
    EXPECT_EQ(general.modelName, "Orvane5W");
    EXPECT_EQ(general.addr, 1);

    const MotorGroup motors = readFrom(text, [](ConfigFile& f) { return f.readMotorGroup(); });
    ASSERT_EQ(motors.count, 5);
    EXPECT_EQ(motors.slaveIds, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

    const SensorControllerGroup sensors =
        readFrom(text, [](ConfigFile& f) { return f.readSensorControllerGroup(); });
    ASSERT_EQ(sensors.count, 1);
    // ASSERT rather than EXPECT, since the checks below index the first element and would read
    // outside an empty vector.
    ASSERT_EQ(sensors.descriptions.size(), 1u);
    EXPECT_EQ(sensors.descriptions[0].ctrlID, 15);
    EXPECT_EQ(sensors.descriptions[0].sens_res, 8);
    EXPECT_EQ(sensors.descriptions[0].sens_count, 16);

    const EffectorDescription effector =
        readFrom(text, [](ConfigFile& f) { return f.readEffector(); });
    EXPECT_DOUBLE_EQ(effector.segment1, 190.0);
    EXPECT_DOUBLE_EQ(effector.segment2, 139.0);
    EXPECT_DOUBLE_EQ(effector.segment3, 185.0);
    EXPECT_DOUBLE_EQ(effector.segment4, 0.0);

    const MotorInit init = readFrom(text, [](ConfigFile& f) { return f.readMotorInit(1); });
    EXPECT_EQ(init.encodersPerCycle, 36000);
    EXPECT_EQ(init.encoderOffset, 500);
    EXPECT_EQ(init.rotationDirection, -1);
    EXPECT_DOUBLE_EQ(init.angleOffset, -20.0);
    EXPECT_DOUBLE_EQ(init.angleRange, 170.0);

    const MotorScp scp = readFrom(text, [](ConfigFile& f) { return f.readMotorStatic(2); });
    EXPECT_EQ(scp.maxppwm, 70);
    EXPECT_EQ(scp.kP, 10);
    EXPECT_EQ(scp.kP_speed, 5);
    EXPECT_EQ(scp.maxppwm_nmp, 100);
    EXPECT_EQ(scp.crash_limit_lin_nmp, 300);

    const MotorDyl dyl = readFrom(text, [](ConfigFile& f) { return f.readMotorDynamic(3); });
    EXPECT_EQ(dyl.maxaccel, 5);
    EXPECT_EQ(dyl.maxpspeed, 50);
    EXPECT_EQ(dyl.maxaccel_nmp, 2);
    EXPECT_EQ(dyl.maxcurr_nmp, 30);
}

// One value changed in the sample file, and what a reader makes of it.
struct ConversionCase {
    const char* section;
    const char* key;
    const char* value;
    // Reads the record and judges it in one call, so the table can mix readers with different
    // result types.
    std::function<bool(ConfigFile&)> holds;
    const char* expectation;
};

TEST(RecordReaders, ConvertValues) {
    // Some numbers wrap silently when stored in a narrow field: 300 - 256 = 44 in a uint8 and
    // 70000 - 65536 = 4464 in an int16. Words are compared exactly, and a near miss gives the
    // other value instead of an error: "dir_positive" reads as -1 and "DIR_POSITIVE " with its
    // blank as 1. The two direction fields use different codes, +1 and -1 for init but 0 and 1 for
    // calibration.
    const ConversionCase cases[] = {
        {"[MOT[0]]", "maxppwm", "300",
         [](ConfigFile& f) { return f.readMotorStatic(0).maxppwm == 44; },
         "uint8 keeps the low byte"},
        {"[MOT[0]]", "minpos", "70000",
         [](ConfigFile& f) { return f.readMotorDynamic(0).minpos == 4464; },
         "int16 keeps the low word"},
        {"[MOT[0]]", "maxnspeed", "-40",
         [](ConfigFile& f) { return f.readMotorDynamic(0).maxnspeed == -40; }, "negative int16"},
        {"[MOT[0]]", "crash_limit_nmp", "  -12abc",
         [](ConfigFile& f) { return f.readMotorStatic(0).crash_limit_nmp == -12; },
         "blanks, sign, digits up to the first other character"},
        {"[MOT[0]]", "crash_limit_nmp", "abc",
         [](ConfigFile& f) { return f.readMotorStatic(0).crash_limit_nmp == 0; },
         "no digits give 0"},
        {"[MOT[0]]", "encoderPositionAfter", "-2147483648",
         [](ConfigFile& f) {
             // The lowest int32 value is still accepted. One past the highest, 2147483648, is
             // refused in RefuseUnusableValues.
             return f.readMotorCalibration(0).encoderPositionAfter ==
                    std::numeric_limits<std::int32_t>::min();
         },
         "int32 minimum"},
        {"[ENDEFFECTOR]", "segment2", " 1.5e2mm",
         [](ConfigFile& f) { return f.readEffector().segment2 == 150.0; }, "real with exponent"},
        {"[ENDEFFECTOR]", "segment2", "-.25",
         [](ConfigFile& f) { return f.readEffector().segment2 == -0.25; },
         "real without integer part"},
        {"[ENDEFFECTOR]", "segment2", "x12",
         [](ConfigFile& f) { return f.readEffector().segment2 == 0.0; },
         "nothing convertible gives 0"},
        {"[MOT[0]]", "angleOffset", "90",
         [](ConfigFile& f) {
             // The record keeps degrees, and the caller multiplies by the factor. The comparison
             // has no tolerance, so 90 times kRadiansPerDegree must give exactly this double.
             return f.readMotorInit(0).angleOffset * kRadiansPerDegree == 1.5707963267948966;
         },
         "degrees to radians"},
        {"[MOT[4]]", "rotationDirection", "DIR_POSITIVE",
         [](ConfigFile& f) { return f.readMotorInit(4).rotationDirection == 1; },
         "init direction +1"},
        {"[MOT[4]]", "rotationDirection", "dir_positive",
         [](ConfigFile& f) { return f.readMotorInit(4).rotationDirection == -1; },
         "init direction in lower case is -1"},
        {"[MOT[0]]", "dir", "DIR_POSITIVE",
         [](ConfigFile& f) { return f.readMotorCalibration(0).dir == 0; },
         "calibration direction 0"},
        {"[MOT[0]]", "dir", "DIR_POSITIVE ",
         [](ConfigFile& f) { return f.readMotorCalibration(0).dir == 1; },
         "calibration direction with a blank is 1"},
        {"[MOT[0]]", "enable", "TRUE",
         [](ConfigFile& f) { return f.readMotorCalibration(0).enable; }, "TRUE"},
        {"[MOT[0]]", "enable", "true",
         [](ConfigFile& f) { return !f.readMotorCalibration(0).enable; },
         "lower-case true is false"},
        {"[MOT[0]]", "mcf", "MCF_OFF",
         [](ConfigFile& f) { return f.readMotorCalibration(0).mcf == 0; }, "MCF_OFF"},
        {"[MOT[0]]", "mcf", "MCF_FREEZE",
         [](ConfigFile& f) { return f.readMotorCalibration(0).mcf == 8; }, "MCF_FREEZE"},
        {"[MOT[0]]", "mcf", "MCF_ON",
         [](ConfigFile& f) { return f.readMotorCalibration(0).mcf == 24; }, "MCF_ON"},
        {"[ORVANE]", "sctcnt", "0",
         [](ConfigFile& f) { return f.readSensorControllerGroup().descriptions.empty(); },
         "no sensor controller"},
        {"[ORVANE]", "modelName", "Orvane6RG",
         [](ConfigFile& f) { return f.readGeneral().modelName == "Orvane6RG"; }, "text"},
    };
    const std::string sample = sampleConfigText("orvane5W.cfg");
    for (const ConversionCase& c : cases) {
        // Each case edits the unchanged sample, so edits do not add up. The value goes between the
        // quotes as written, and "  -12abc" reaches the reader with its leading blanks.
        const std::string text = withValue(sample, c.section, c.key, c.value);
        EXPECT_TRUE(readFrom(text, c.holds))
            << c.expectation << ": " << c.key << " = \"" << c.value << "\"";
    }
}

TEST(RecordReaders, GripperKeysNeedExactYes) {
    const std::string sample = sampleConfigText("orvane5W.cfg");
    for (const char* value : {"yes", "YES ", "TRUE"}) {
        // Starts as true, so a false below must come from readGripper(). The two positions start
        // at 0 and end at 10000 and 1000, which shows that they are filled in even when the
        // gripper counts as not present.
        bool present = true;
        std::int32_t open = 0;
        std::int32_t close = 0;
        readFrom(withValue(sample, "[ORVANE]", "isPresent", value), [&](ConfigFile& f) {
            f.readGripper(present, open, close);
            return 0;
        });
        EXPECT_FALSE(present) << value;
        EXPECT_EQ(open, 10000);
        EXPECT_EQ(close, 1000);
    }
}

// Values the arm cannot use are refused with the line they stand in.
TEST(RecordReaders, RefuseUnusableValues) {
    struct Refusal {
        const char* section;
        const char* key;
        const char* value;
        std::function<void(ConfigFile&)> read;
    };
    // Unlike the wrapped values in ConvertValues, these stop the reader. Several sit just outside
    // what is accepted: sens_count 17 where the sample has 16, or 2147483648, one above the int32
    // maximum. In the angleRange case 1080 degrees are 3 turns, 90000 counts, and 30000 - 90000 =
    // -60000. For motcnt 65541 the wrapped count would be 65541 - 65536 = 5, the very number in
    // the sample, so the check has to come before narrowing.
    const Refusal cases[] = {
        {"[MOT[0]]", "mcf", "MCF_HALF", [](ConfigFile& f) { f.readMotorCalibration(0); }},
        {"[MOT[0]]", "encodersPerCycle", "0", [](ConfigFile& f) { f.readMotorInit(0); }},
        {"[MOT[0]]", "encoderOffset", "40000", [](ConfigFile& f) { f.readMotorInit(0); }},
        // 30000 counts per turn over 1080 degrees from 30000 end at -60000.
        {"[MOT[0]]", "angleRange", "1080", [](ConfigFile& f) { f.readMotorInit(0); }},
        {"[MOT[0]]", "angleRange", "inf", [](ConfigFile& f) { f.readMotorInit(0); }},
        {"[SCT[0]]", "sens_count", "17", [](ConfigFile& f) { f.readSensorControllerGroup(); }},
        {"[SCT[0]]", "sens_count", "-1", [](ConfigFile& f) { f.readSensorControllerGroup(); }},
        {"[ORVANE]", "sctcnt", "-1", [](ConfigFile& f) { f.readSensorControllerGroup(); }},
        {"[ORVANE]", "motcnt", "-1", [](ConfigFile& f) { f.readMotorGroup(); }},
        {"[ORVANE]", "motcnt", "7", [](ConfigFile& f) { f.readMotorGroup(); }},
        // Would otherwise wrap to 5 in the int16 count.
        {"[ORVANE]", "motcnt", "65541", [](ConfigFile& f) { f.readMotorGroup(); }},
        {"[MOT[0]]", "encoderPositionAfter", "2147483648",
         [](ConfigFile& f) { f.readMotorCalibration(0); }},
        {"[MOT[0]]", "crash_limit_nmp", "-99999999999",
         [](ConfigFile& f) { f.readMotorStatic(0); }},
    };
    const std::string sample = sampleConfigText("orvane5W.cfg");
    for (const Refusal& c : cases) {
        // Must have the same form as the line withValue() writes, because the exception quotes the
        // file's line and the texts are compared in full. Change the two together.
        const std::string line = std::string(c.key) + " = \"" + c.value + "\";";
        std::istringstream stream(withValue(sample, c.section, c.key, c.value));
        ConfigFile file(stream);
        try {
            c.read(file);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const ConfigFileSyntaxErrorException& e) {
            EXPECT_EQ(std::string(e.what()), "Syntax error in this line: '" + line + "'");
        }
    }
}

TEST(RecordReaders, MissingKeyIsTheFirstInReadingOrder) {
    const std::string sample = sampleConfigText("orvane5W.cfg");
    // The last motor: no later section can stand in for its keys.
    const std::string text = withoutEntry(withoutEntry(sample, "[MOT[4]]", "rotationDirection"),
                                          "[MOT[4]]", "encoderOffset");
    // Both encoderOffset and rotationDirection are gone, and the error names the one that is read
    // first. Changing the order of the lookups in readMotorInit() can change this message.
    try {
        readFrom(text, [](ConfigFile& f) { return f.readMotorInit(4); });
        ADD_FAILURE() << "no exception";
    } catch (const ConfigFileEntryNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Could not find entry 'encoderOffset' in configfile");
    }
    // A key missing in one motor is taken from the next motor's section.
    const std::string borrowed =
        withoutEntry(withValue(sample, "[MOT[2]]", "kARW", "33"), "[MOT[1]]", "kARW");
    // 33 was written into [MOT[2]] beforehand, so it shows which section the value for motor 1
    // came from.
    EXPECT_EQ(readFrom(borrowed, [](ConfigFile& f) { return f.readMotorStatic(1); }).kARW, 33);
}

}  // namespace
