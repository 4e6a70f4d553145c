#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "view/ArmGeometry.h"
#include "view/ArmSkeleton.h"
#include "view/ArmState.h"

namespace {

using jorvane::view::ArmGeometry;
using jorvane::view::Point3;

constexpr double kRadiansPerDegree = 0.017453292519943295;

std::string sample(const std::string& name) {
    return std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + name;
}

std::vector<std::int32_t> countsAt(const ArmGeometry& g, const std::vector<double>& degrees) {
    std::vector<std::int32_t> counts;
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        counts.push_back(
            ZVK::angleToEncoder(degrees[i] * kRadiansPerDegree, g.joints[i].parameters));
    }
    return counts;
}

double distance(const Point3& a, const Point3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

double dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Pose {
    const char* config;
    std::vector<double> degrees;  // motor angles, inside the sample's ranges
    std::vector<double> links;    // lengths from the shoulder on, as the model chains them
};

// The drawn arm must end where the library's forward kinematics puts the
// tool point, with links of the configured lengths.
TEST(ArmSkeletonTest, EndsAtTheLibrarysToolPointWithTheConfiguredLinks) {
    const std::vector<Pose> poses = {
        {"orvane5W.cfg", {0, 0, 180, 90, 60}, {190, 139, 185}},
        {"orvane5W.cfg", {35, 60, 110, 200, 10}, {190, 139, 185}},
        {"orvane5W.cfg", {-120, 100, 70, 120, 100}, {190, 139, 185}},
        {"orvane5W.cfg", {10, 30, 40, 90, 60}, {190, 139, 185}},  // folded: obtuse at the shoulder
        {"orvane6W.cfg", {0, 90, 180, 180, 0, 0}, {200, 180, 60, 90}},
        {"orvane6W.cfg", {40, 120, 140, 200, 30, 10}, {200, 180, 60, 90}},
        {"orvane6W.cfg", {-100, 60, 250, 100, 300, 50}, {200, 180, 60, 90}},
        {"orvane6RG.cfg", {0, 90, 180, 180, 0, 0}, {200, 180, 60, 90}},
        {"orvane6RG.cfg", {30, 110, 150, 220, 45, 20}, {200, 180, 60, 90}},
        {"orvane6RG.cfg", {-90, 40, 260, 90, 200, 80}, {200, 180, 60, 90}},
        {"orvane6RT.cfg", {0, 90, 180, 180, 0, 0}, {200, 180, 60, 90}},
        {"orvane6RT.cfg", {60, 130, 120, 250, 90, -100}, {200, 180, 60, 90}},
    };
    for (const Pose& pose : poses) {
        SCOPED_TRACE(std::string(pose.config) + " at " + std::to_string(pose.degrees[1]) + "/" +
                     std::to_string(pose.degrees[2]));
        const ArmGeometry g = jorvane::view::readArmGeometry(sample(pose.config));
        const auto counts = countsAt(g, pose.degrees);
        const auto skeleton = jorvane::view::armSkeleton(g, counts);
        // The same counts go to both sides, so rounding the angles to whole counts cannot make
        // them differ.
        const auto library = jorvane::view::ToolPointModel(g).toolPoint(counts);

        // Three links give five points for the 5W, four links give six for the others.
        ASSERT_EQ(skeleton.points.size(), pose.links.size() + 2);  // foot and shoulder first
        const Point3& tool = skeleton.points.back();
        EXPECT_NEAR(tool.x, library[0], 1e-6);
        EXPECT_NEAR(tool.y, library[1], 1e-6);
        EXPECT_NEAR(tool.z, library[2], 1e-6);
        for (std::size_t i = 0; i < pose.links.size(); ++i) {
            // Point 0 is the foot and point 1 the shoulder, so link i runs from point i + 1 to
            // point i + 2. The piece from foot to shoulder is not among the listed lengths.
            EXPECT_NEAR(distance(skeleton.points[i + 1], skeleton.points[i + 2]), pose.links[i],
                        1e-6);
        }
        // Both directions must have length one and stand at right angles to each other, whatever
        // the pose.
        EXPECT_NEAR(dot(skeleton.toolDirection, skeleton.toolDirection), 1.0, 1e-9);
        EXPECT_NEAR(dot(skeleton.jawDirection, skeleton.jawDirection), 1.0, 1e-9);
        EXPECT_NEAR(dot(skeleton.toolDirection, skeleton.jawDirection), 0.0, 1e-9);
    }
}

// The joints that turn the tool about its own axis show in the jaws, never in the points.
TEST(ArmSkeletonTest, ToolTurnsShowInTheJawsOnly) {
    struct Case {
        const char* config;
        std::vector<double> degrees;
        int turningMotor;
    };
    const std::vector<Case> cases = {
        {"orvane5W.cfg", {20, 60, 120, 100, 60}, 3},
        {"orvane6W.cfg", {20, 120, 140, 200, 30, 10}, 4},
        {"orvane6RT.cfg", {20, 130, 120, 250, 90, -100}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const ArmGeometry g = jorvane::view::readArmGeometry(sample(c.config));
        auto turned = c.degrees;
        // Only this motor moves, for instance motor 3 of the 5W from 100 to 190 degrees. Any shift
        // in the points would then come from that joint.
        turned[static_cast<std::size_t>(c.turningMotor)] += 90.0;
        const auto a = jorvane::view::armSkeleton(g, countsAt(g, c.degrees));
        const auto b = jorvane::view::armSkeleton(g, countsAt(g, turned));
        ASSERT_EQ(a.points.size(), b.points.size());
        for (std::size_t i = 0; i < a.points.size(); ++i) {
            EXPECT_NEAR(distance(a.points[i], b.points[i]), 0.0, 1e-6);
        }
        // The dot product of two unit vectors a quarter turn apart is zero. The tolerance is wider
        // than for the points because counts are whole numbers and the turn is not exactly 90
        // degrees.
        EXPECT_NEAR(std::abs(dot(a.jawDirection, b.jawDirection)), 0.0, 1e-3);  // a quarter turn
    }
}

TEST(ArmSkeletonTest, UnknownModelOrTooFewCountsDrawTheBaseAlone) {
    ArmGeometry g = jorvane::view::readArmGeometry(sample("orvane6RG.cfg"));
    // Three counts are too few for this six-motor arm, so the foot and the shoulder are all that
    // is drawn.
    EXPECT_EQ(jorvane::view::armSkeleton(g, {1, 2, 3}).points.size(), 2u);
    g.modelName = "Orvane7X";
    EXPECT_EQ(jorvane::view::armSkeleton(g, countsAt(g, {0, 90, 180, 180, 0, 0})).points.size(),
              2u);
    // Drawing copes with an unknown model name, but the tool point model cannot be built for it
    // and throws.
    EXPECT_THROW(jorvane::view::ToolPointModel{g}, std::invalid_argument);
}

TEST(ArmGeometryTest, GripperOpeningAndDegreesFollowTheConfiguration) {
    const ArmGeometry g = jorvane::view::readArmGeometry(sample("orvane5W.cfg"));
    ASSERT_EQ(g.motorCount(), 5);
    EXPECT_EQ(g.modelName, "Orvane5W");
    // The reach is the sum of the three links, 514.
    EXPECT_DOUBLE_EQ(g.reach(), 190 + 139 + 185);
    ASSERT_EQ(g.sensorCounts, std::vector<int>{16});
    // open 10000, closed 1000
    struct Case {
        std::int32_t counts;
        double opening;
    };
    // The opening is the share of the way from closed to open: (5500 - 1000) / (10000 - 1000) =
    // 0.5. Counts beyond either end, such as -5000 and 20000, are held at 0 and 1.
    for (const Case& c :
         {Case{1000, 0.0}, Case{10000, 1.0}, Case{5500, 0.5}, Case{-5000, 0.0}, Case{20000, 1.0}}) {
        ASSERT_TRUE(g.gripperOpening(c.counts).has_value());
        EXPECT_DOUBLE_EQ(*g.gripperOpening(c.counts), c.opening) << c.counts;
    }
    // Motor 0: -170 degrees at 30000 counts, 30000 counts a turn.
    EXPECT_NEAR(g.degrees(0, 30000), -170.0, 1e-9);
    // Counts fall as the angle grows on this motor: 7500 counts less is a quarter of 30000, which
    // adds 90 degrees to -170.
    EXPECT_NEAR(g.degrees(0, 30000 - 7500), -80.0, 1e-9);
    // Motors are numbered from 0, so 5 is the first number past the end of a five-motor arm.
    EXPECT_THROW(g.degrees(5, 0), std::out_of_range);

    ArmGeometry noGripper = g;
    noGripper.gripperPresent = false;
    // Without a gripper the opening is empty and not zero, which would read as closed.
    EXPECT_FALSE(noGripper.gripperOpening(5000).has_value());
}

TEST(ArmStateTest, StatusBytesAndMotionNames) {
    using jorvane::view::JointMotion;
    struct Case {
        int status;
        JointMotion motion;
        const char* name;
    };
    // Status 7 stands for the values with no motion of their own here; it comes out as off and
    // does not throw.
    for (const Case& c :
         {Case{152, JointMotion::kMoving, "moving"}, Case{88, JointMotion::kArrived, "arrived"},
          Case{40, JointMotion::kCrashed, "crashed"}, Case{0, JointMotion::kOff, "off"},
          Case{7, JointMotion::kOff, "off"}}) {
        EXPECT_EQ(jorvane::view::motionOfStatus(c.status), c.motion) << c.status;
        EXPECT_STREQ(jorvane::view::motionName(c.motion), c.name);
        // Names must lead back to the same motion, since motionNamed turns text into a motion
        // again. It throws on a name it does not know.
        EXPECT_EQ(jorvane::view::motionNamed(c.name), c.motion);
    }
    EXPECT_THROW(jorvane::view::motionNamed("stuck"), std::invalid_argument);
}

// A model name is the configuration's text: it must not break the page's JSON.
TEST(ArmStateTest, GeometryMessageEscapesTheModelName) {
    ArmGeometry g = jorvane::view::readArmGeometry(sample("orvane5W.cfg"));
    g.modelName = "Or\"van\\e\n";
    const std::string json = jorvane::view::geometryJson(g, "test");
    EXPECT_NE(json.find(R"("model":"Or\"van\\e\u000a")"), std::string::npos) << json;
}

}  // namespace
