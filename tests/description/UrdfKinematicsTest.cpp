// The URDF of each sample configuration, read back by urdfdom and turned
// into a KDL chain by this test's own code, gives the library's forward
// kinematics: joint positions are what joint_states carries, the library's
// angles of encoder positions.

#include <gtest/gtest.h>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/description/RobotDescription.h"
#include "jorvane/kinematics/KinematicsModels.h"

namespace {

constexpr int kPositionsPerModel = 10000;
constexpr double kMillimetres = 0.001;       // the sample segment lengths' unit
constexpr double kPositionTolerance = 0.01;  // mm
constexpr double kAngleTolerance = 1e-6;     // rad
// Within this of straight up or down, Orvane6RT reports only phi + psi.
constexpr double kVerticalWindow = 0.001;

struct Model {
    const char* config;
    bool orientation;  // the five-motor model reports none
};

// Lets googletest print a parameter as its configuration's name instead of raw bytes. It has to
// stay in Model's namespace to be found.
std::ostream& operator<<(std::ostream& out, const Model& m) { return out << m.config; }

// Goes through the quaternion, which both libraries order x, y, z, w, so no convention for roll,
// pitch and yaw can slip in between.
KDL::Frame frameOf(const urdf::Pose& pose) {
    double x = 0, y = 0, z = 0, w = 1;
    pose.rotation.getQuaternion(x, y, z, w);
    return KDL::Frame(KDL::Rotation::Quaternion(x, y, z, w),
                      KDL::Vector(pose.position.x, pose.position.y, pose.position.z));
}

// The chain from the root link to tipLink: each joint's origin as a fixed
// segment, then the joint's turn about its axis. chainJoints gets the names
// of the moving joints in chain order.
KDL::Chain chainTo(const urdf::ModelInterface& model, const std::string& tipLink,
                   std::vector<std::string>& chainJoints) {
    std::vector<urdf::JointConstSharedPtr> path;
    // Climbs from the tip to the root, whose parent_joint is null, and inserts at the front so
    // that path runs from root to tip. An unknown tip name gives an empty chain.
    for (urdf::LinkConstSharedPtr link = model.getLink(tipLink); link && link->parent_joint;
         link = model.getLink(link->parent_joint->parent_link_name)) {
        path.insert(path.begin(), link->parent_joint);
    }
    KDL::Chain chain;
    chainJoints.clear();
    for (const urdf::JointConstSharedPtr& j : path) {
        // A KDL segment turns its joint first and then applies its frame, while URDF places the
        // origin before the turn. Hence two segments for a moving joint. Joint::None takes no
        // entry in the joint array, so the array matches chainJoints.
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                      frameOf(j->parent_to_joint_origin_transform)));
        if (j->type == urdf::Joint::REVOLUTE) {
            const KDL::Vector axis(j->axis.x, j->axis.y, j->axis.z);
            chain.addSegment(
                KDL::Segment(KDL::Joint(j->name, KDL::Vector::Zero(), axis, KDL::Joint::RotAxis),
                             KDL::Frame::Identity()));
            chainJoints.push_back(j->name);
        } else {
            // Another joint type would move in a way this chain leaves out. EXPECT is used because
            // ASSERT cannot return from a function with a result.
            EXPECT_EQ(j->type, urdf::Joint::FIXED) << j->name;
        }
    }
    return chain;
}

// The size of the turn that leads from a to b, in radians; the axis is required by the call but
// not used.
double angleBetween(const KDL::Rotation& a, const KDL::Rotation& b) {
    KDL::Vector axis;
    return (a.Inverse() * b).GetRotAngle(axis);
}

class UrdfKinematics : public ::testing::TestWithParam<Model> {};

TEST_P(UrdfKinematics, TheChainFromTheUrdfGivesTheLibrarysForwardKinematics) {
    ConfigFile file(std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + GetParam().config);
    const jorvane::ArmGeometry geometry = jorvane::readArmGeometry(file);
    const jorvane::RobotDescription description(geometry);

    const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(description.urdf());
    // parseURDF returns null for text it cannot parse, and the model is dereferenced next.
    ASSERT_TRUE(model);
    std::vector<std::string> chainJoints;
    const KDL::Chain chain = chainTo(*model, description.toolLink(), chainJoints);
    KDL::ChainFkSolverPos_recursive fk(chain);

    // Which motor each chain joint is, by the names joint_states gives.
    const int motors = static_cast<int>(geometry.joints.size());
    const std::vector<std::string> names = jorvane::jointNames(motors, geometry.gripperPresent);
    // Entry k is the motor behind chain joint k. Names are matched because the chain holds only
    // the joints on the way to the tool link: joint3, at index 2 of names, is motor 2.
    std::vector<std::size_t> motorOf;
    for (const std::string& j : chainJoints) {
        const auto at = std::find(names.begin(), names.end(), j);
        ASSERT_NE(at, names.end()) << j;
        motorOf.push_back(static_cast<std::size_t>(at - names.begin()));
    }

    auto kinematics = ZVK::makeKinematicsModel(geometry.modelName);
    ASSERT_TRUE(kinematics);
    std::vector<double> segments(geometry.segments.begin(), geometry.segments.end());
    // The model is configured with two segments fewer than motors: three for five motors, four for
    // six.
    segments.resize(static_cast<std::size_t>(motors - 2));
    std::vector<ZVK::JointParameters> joints;
    for (const jorvane::JointGeometry& m : geometry.joints) {
        joints.push_back(m.parameters);
    }
    kinematics->configure(segments, joints);

    // A fixed seed repeats the same positions with the same standard library, so the position
    // number in a failure can be found again.
    std::mt19937 rng(20240611);
    for (int n = 0; n < kPositionsPerModel; ++n) {
        std::vector<std::int32_t> encoders;
        std::vector<double> angles;
        for (const jorvane::JointGeometry& m : geometry.joints) {
            // Both ends of the encoder range can be drawn.
            encoders.push_back(
                std::uniform_int_distribution<std::int32_t>(m.encoderMin, m.encoderMax)(rng));
            angles.push_back(ZVK::encoderToAngle(encoders.back(), m.parameters));
        }
        KDL::JntArray q(static_cast<unsigned>(chainJoints.size()));
        for (std::size_t k = 0; k < motorOf.size(); ++k) {
            // angles is in motor order, q in chain order; motorOf translates.
            q(static_cast<unsigned>(k)) = angles[motorOf[k]];
        }
        KDL::Frame tip;
        // KDL reports failure, such as an array of the wrong size, by a negative result.
        ASSERT_GE(fk.JntToCart(q, tip), 0);
        std::vector<double> pose;
        kinematics->forwardKinematics(pose, encoders);

        for (int axis = 0; axis < 3; ++axis) {
            // KDL works in the URDF's metres, the library in millimetres: 0.25 / 0.001 is compared
            // with 250.
            ASSERT_NEAR(tip.p(axis) / kMillimetres, pose[static_cast<std::size_t>(axis)],
                        kPositionTolerance)
                << "position " << n << ", axis " << axis;
        }
        // What the node publishes on tf comes from the description's own frames.
        const jorvane::Transform own = description.toolPose(angles);
        for (int axis = 0; axis < 3; ++axis) {
            // Both sides are in metres here and come from the same description, so only rounding
            // may separate them.
            ASSERT_NEAR(own.translation[static_cast<std::size_t>(axis)], tip.p(axis), 1e-12);
        }
        const KDL::Rotation ownRotation =
            KDL::Rotation::Quaternion(own.rotation[0], own.rotation[1], own.rotation[2],
                                      own.rotation[3]);
        ASSERT_LT(angleBetween(ownRotation, tip.M), 1e-12) << "position " << n;
        if (!GetParam().orientation) {
            continue;
        }
        const double theta = pose[4];
        // The library's angles are turns about Z, then the new X, then the new Z.
        const KDL::Rotation library = KDL::Rotation::RotZ(pose[3]) * KDL::Rotation::RotX(theta) *
                                      KDL::Rotation::RotZ(pose[5]);
        // With theta near 0 or pi, both Z turns share one line and the split between them is
        // arbitrary. Only the direction of the tool's Z axis is compared there.
        if (std::fabs(theta) < kVerticalWindow || std::fabs(theta - ZVK::kPi) < kVerticalWindow) {
            // Rounding can lift the dot product just above 1, where acos gives NaN and the
            // comparison would fail.
            ASSERT_LT(std::acos(std::min(1.0, dot(library.UnitZ(), tip.M.UnitZ()))), kAngleTolerance)
                << "position " << n;
            continue;
        }
        ASSERT_LT(angleBetween(library, tip.M), kAngleTolerance) << "position " << n;
    }
}

// The orientation flag must be false for a model whose pose has no usable angles, or the
// comparison of rotations fails.
INSTANTIATE_TEST_SUITE_P(SampleConfigurations, UrdfKinematics,
                         ::testing::Values(Model{"orvane5W.cfg", false},
                                           Model{"orvane6W.cfg", true},
                                           Model{"orvane6RG.cfg", true},
                                           Model{"orvane6RT.cfg", true}));

}  // namespace
