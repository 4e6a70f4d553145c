/*
 * Writes joint recordings to a temporary folder and reads them back, so that JointRecorder and
 * readRecording are held to the same CSV format. The state() helper builds arm states from a few
 * numbers, and the tests pass them to write(), which adds a row for each, or to record(), which
 * leaves out rows that bring nothing new. Other tests damage the text by hand and look at how the
 * reader takes it. An unfinished last line is dropped, while a bad field in a finished line is an
 * error that names file and line.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "view/ArmGeometry.h"
#include "view/ArmState.h"
#include "view/JointRecorder.h"

namespace {

namespace view = jorvane::view;
using view::JointMotion;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class JointRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        geometry = view::readArmGeometry(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane5W.cfg");
        // The process number and the test's name keep tests that run at the same time out of each
        // other's folder.
        folder = std::filesystem::temp_directory_path() /
                 ("jorvane-recorder-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        file = (folder / "motion.csv").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Makes a state of the five-motor arm in which base moves motors 0, 1 and 2 while motors 3 and
    // 4 stand still. Motor 4 at 5500 is a gripper half open. All joints share the one motion, and
    // sensor goes into reading 3 of the only sensor controller, the other fifteen staying 0.
    view::ArmState state(double time, std::int32_t base, JointMotion motion, int sensor) const {
        std::vector<std::int32_t> counts{base, 500 + base, 18000 - base, 1000, 5500};
        std::vector<std::vector<int>> sensors{std::vector<int>(16, 0)};
        sensors[0][3] = sensor;
        return view::makeArmState(geometry, time, counts, std::vector<JointMotion>(5, motion),
                                  sensors);
    }

    view::ArmGeometry geometry;
    std::filesystem::path folder;
    std::string file;
};

TEST_F(JointRecorderTest, WritesTheHeaderAndRowsThatReadBack) {
    const std::vector<view::ArmState> written = {state(0.0, 100, JointMotion::kOff, 0),
                                                 state(0.02, -2500, JointMotion::kMoving, 17),
                                                 state(1.5, 40000, JointMotion::kCrashed, 255)};
    {
        // The block ends the recorder's life before the file is read; the next test reads while it
        // is still open.
        view::JointRecorder recorder(file, geometry);
        for (const auto& s : written) {
            recorder.write(s);
        }
    }
    std::istringstream lines(readAll(file));
    std::string header;
    std::getline(lines, header);
    // Searching backwards from position 0 can match only at the start, so this tests the header's
    // beginning. The check on the last nine characters does the same for its end.
    EXPECT_EQ(header.rfind("time_s,m0_counts,m0_deg,m1_counts,m1_deg,", 0), 0u) << header;
    EXPECT_NE(header.find(",m4_deg,gripper,sct0_s0,"), std::string::npos) << header;
    EXPECT_NE(header.find(",sct0_s15,m0_state,"), std::string::npos) << header;
    EXPECT_EQ(header.substr(header.size() - 9), ",m4_state");

    const view::Recording read = view::readRecording(file);
    EXPECT_EQ(read.motors, 5);
    EXPECT_EQ(read.sensorCounts, std::vector<int>{16});
    ASSERT_EQ(read.rows.size(), written.size());
    for (std::size_t r = 0; r < written.size(); ++r) {
        const view::RecordedRow& row = read.rows[r];
        EXPECT_NEAR(row.time, written[r].time, 1e-9);
        for (std::size_t m = 0; m < 5; ++m) {
            EXPECT_EQ(row.counts[m], written[r].joints[m].counts);
            // Counts must come back exactly, but degrees and the gripper opening pass through
            // rounded decimal text and may be off by 0.0005.
            EXPECT_NEAR(row.degrees[m], written[r].joints[m].degrees, 0.0005);
            EXPECT_EQ(row.motions[m], written[r].joints[m].motion);
        }
        ASSERT_TRUE(row.gripper.has_value());
        EXPECT_NEAR(*row.gripper, 0.5, 0.0005);
        EXPECT_EQ(row.sensors, written[r].sensors);
    }
}

// A program that dies mid-recording leaves what it wrote: every line is on
// disk once write() returns, and a line cut short is left out when read.
TEST_F(JointRecorderTest, EveryLineIsOnDiskAtOnceAndACutLineIsLeftOut) {
    view::JointRecorder recorder(file, geometry);
    recorder.write(state(0.0, 100, JointMotion::kArrived, 1));
    recorder.write(state(0.5, 200, JointMotion::kArrived, 2));
    ASSERT_EQ(view::readRecording(file).rows.size(), 2u);  // read while the recorder is open

    // The temporary stream closes at the end of the statement, so the cut line is on disk before
    // the reader opens the file.
    std::ofstream(file, std::ios::app) << "0.75,300,12.5";  // no end of line: the crash
    const view::Recording read = view::readRecording(file);
    ASSERT_EQ(read.rows.size(), 2u);
    // The last row kept is the second one written, with base 200, and not the cut line with its
    // 300.
    EXPECT_EQ(read.rows[1].counts[0], 200);
}

// A long watch of a resting arm stays small, and no change is lost.
TEST_F(JointRecorderTest, RecordsChangesAndOnceASecondAtRest) {
    view::JointRecorder recorder(file, geometry);
    struct Step {
        double time;
        std::int32_t base;
        JointMotion motion;
        int sensor;
        bool written;
    };
    // The second at rest counts from the last row written: the states at 0.02 and 0.50 are left
    // out, so 1.00 is compared with 0.00. After that, one changed count, motion or sensor reading
    // is enough for a row, however little time has passed.
    const Step steps[] = {
        {0.00, 100, JointMotion::kArrived, 0, true},   // the first
        {0.02, 100, JointMotion::kArrived, 0, false},  // nothing new
        {0.50, 100, JointMotion::kArrived, 0, false},
        {1.00, 100, JointMotion::kArrived, 0, true},  // a second at rest
        {1.02, 101, JointMotion::kArrived, 0, true},  // counts
        {1.04, 101, JointMotion::kMoving, 0, true},   // motion
        {1.06, 101, JointMotion::kMoving, 9, true},   // a sensor
        {1.08, 101, JointMotion::kMoving, 9, false},
    };
    for (const Step& s : steps) {
        // record() returns whether it wrote the row; the number of rows read back below confirms
        // it.
        EXPECT_EQ(recorder.record(state(s.time, s.base, s.motion, s.sensor)), s.written) << s.time;
    }
    EXPECT_EQ(view::readRecording(file).rows.size(), 5u);
}

TEST_F(JointRecorderTest, RefusesStatesOfAnotherArmAndFilesItCannotWrite) {
    view::JointRecorder recorder(file, geometry);
    view::ArmState wrong = state(0.0, 0, JointMotion::kOff, 0);
    // Four joints no longer match the five of the geometry the recorder was opened with.
    wrong.joints.pop_back();
    EXPECT_THROW(recorder.write(wrong), std::invalid_argument);
    try {
        // The recorder does not create missing folders; it throws on construction, with the reason
        // and the path in its message.
        view::JointRecorder nowhere((folder / "missing" / "x.csv").string(), geometry);
        FAIL() << "no error for a folder that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
}

TEST_F(JointRecorderTest, ReportsTheLineOfABadField) {
    {
        view::JointRecorder recorder(file, geometry);
        recorder.write(state(0.0, 100, JointMotion::kOff, 0));
    }
    struct Case {
        std::string from;
        std::string to;
        std::string message;
    };
    // Each case starts again from this text, so the damage of one does not reach the next.
    const std::string good = readAll(file);
    for (const Case& c :
         {Case{"0.000,100,", "0.0x0,100,", ":2: '0.0x0' is not a number"},
          Case{"0.000,100,", "0.000,1e2,", ":2: '1e2' is not a whole number"},
          Case{",off\n", ",resting\n", ":2: 'resting' is not off"}, Case{",off\n", "\n", ":2: "}}) {
        std::string text = good;
        text.replace(text.rfind(c.from), c.from.size(), c.to);
        std::ofstream(file, std::ios::trunc) << text;
        try {
            view::readRecording(file);
            FAIL() << "no error for " << c.to;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file + c.message), std::string::npos) << e.what();
        }
    }
    // A header that does not have the recorder's columns is refused even when no rows follow.
    std::ofstream(file, std::ios::trunc) << "time,m0\n";
    EXPECT_THROW(view::readRecording(file), std::runtime_error);
}

}  // namespace
