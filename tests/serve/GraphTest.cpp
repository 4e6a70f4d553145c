// jorvane-serve in ROS 2's graph, on tf and with its robot description, seen
// by a client on the tests' own IDL, over loopback.

#include <gtest/gtest.h>

#include <signal.h>

#include <kdl/frames.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "GraphClient.h"
#include "ServeTestSupport.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/description/RobotDescription.h"
#include "jorvane/kinematics/KinematicsModels.h"
#include "sim/ConfigSetup.h"

namespace servetest {
namespace {

// Library poses are in millimetres and tf is in metres: 250 becomes 0.25.
constexpr double kMetresPerUnit = 0.001;

std::string configPath(const std::string& name) {
    return std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/" + name;
}

jorvane::ArmGeometry geometryOf(const std::string& config) {
    ConfigFile file(configPath(config));
    return jorvane::readArmGeometry(file);
}

// The library's pose (configuration units) at joint angles as joint_states gives them.
std::vector<double> libraryPose(const jorvane::ArmGeometry& geometry,
                                const std::vector<double>& angles) {
    // Forward kinematics takes encoder counts, so the reported angles are first turned back into
    // counts, each with its own joint's parameters.
    std::vector<ZVK::JointParameters> joints;
    std::vector<std::int32_t> encoders;
    for (std::size_t i = 0; i < geometry.joints.size(); ++i) {
        joints.push_back(geometry.joints[i].parameters);
        encoders.push_back(ZVK::angleToEncoder(angles[i], joints.back()));
    }
    std::vector<double> segments(geometry.segments.begin(), geometry.segments.end());
    // The geometry has a fixed number of segments, but the model wants two fewer than it has
    // joints: 3 for five joints, 4 for six. The subtraction is unsigned, so at least two joints
    // are required.
    segments.resize(joints.size() - 2);
    auto model = ZVK::makeKinematicsModel(geometry.modelName);
    model->configure(segments, joints);
    std::vector<double> pose;
    model->forwardKinematics(pose, encoders);
    return pose;
}

// KDL's Quaternion takes x, y, z, w, the order in which Frame stores them.
KDL::Frame kdlFrame(const Frame& f) {
    const auto& q = f.rotation;
    const auto& t = f.translation;
    return KDL::Frame(KDL::Rotation::Quaternion(q[0], q[1], q[2], q[3]),
                      KDL::Vector(t[0], t[1], t[2]));
}

// child in root, through the frames given (each child once).
std::optional<KDL::Frame> chainOf(const std::map<std::string, Frame>& byChild,
                                  const std::string& root, std::string child) {
    // Starts at the identity and puts each parent frame in front while climbing, so the result is
    // base to link 1, link 1 to link 2 and so on down to child. A link without an entry gives
    // nullopt, and child equal to root gives the identity. The parents must not form a loop.
    KDL::Frame pose = KDL::Frame::Identity();
    while (child != root) {
        const auto f = byChild.find(child);
        if (f == byChild.end()) {
            return std::nullopt;
        }
        pose = kdlFrame(f->second) * pose;
        child = f->second.parent;
    }
    return pose;
}

// Runs one simulated arm and one node on a loopback domain of their own. Members are destroyed in
// reverse order, so the node goes before the arm it talks to, and the domain, whose directory
// holds the log, goes last.
class GraphTest : public ::testing::Test {
protected:
    void start(const std::string& config, const std::string& name,
               const std::vector<std::string>& extra) {
        orvsim::Setup setup;
        orvsim::applyConfig(configPath(config), setup);
        // Set after applyConfig, so these values hold whatever the configuration put there.
        setup.timeFactor = 20;
        setup.linePacing = true;
        sim = std::make_unique<orvsim::VirtualArm>(setup);
        sim->start();
        std::vector<std::string> args = {"--device", sim->devicePath(),
                                         "--config", configPath(config),
                                         "--domain", std::to_string(domain.id()),
                                         "--name",   name};
        args.insert(args.end(), extra.begin(), extra.end());
        node = std::make_unique<ChildProcess>(JORVANE_SERVE_PATH, args,
                                              domain.directory() + "/node.log");
    }

    void TearDown() override {
        // The node is null if a test never called start. Otherwise each test also checks that
        // SIGTERM ends the node with exit code 0.
        if (node) {
            EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
        }
    }

    LoopbackDomain domain;
    std::unique_ptr<orvsim::VirtualArm> sim;
    std::unique_ptr<ChildProcess> node;
};

// Topics of the GIDs listed, as DDS's discovery names them, once all are known.
std::multiset<std::string> topicsOf(GraphClient& graph,
                                    const std::vector<std::vector<std::uint8_t>>& gids,
                                    bool writers, const Guid& participant) {
    std::multiset<std::string> topics;
    eventually(
        [&] {
            // The client accumulates endpoints, so each try knows at least as many as the one
            // before.
            const std::map<Guid, Endpoint> known =
                writers ? graph.publications() : graph.subscriptions();
            // Without this, a retry would add the topics of the failed try again, and a multiset
            // counts duplicates.
            topics.clear();
            for (const auto& gid : gids) {
                const auto e = known.find(guidOf(gid));
                // A GID that belongs to another participant counts as unknown. When time runs out
                // the list stays incomplete, and the caller's comparison shows what was found.
                if (e == known.end() || e->second.participant != participant) {
                    return false;
                }
                topics.insert(e->second.topic + " " + e->second.type);
            }
            return true;
        },
        10s);
    return topics;
}

TEST_F(GraphTest, TheNodeIsListedInTheGraphWithItsNameAndEveryReaderAndWriter) {
    // A name with a slash checks nesting: the graph shows "/lab/arm1", while the topics begin with
    // "rt/lab/arm1/".
    start("orvane5W.cfg", "lab/arm1", {"--accept-commands"});
    GraphClient graph(domain.id(), 16);
    const std::optional<GraphSample> sample = graph.waitForNode("/lab/arm1", "jorvane_serve", 20s);
    ASSERT_TRUE(sample) << node->output();
    ASSERT_EQ(sample->gid.size(), 16U);
    ASSERT_EQ(sample->nodes.size(), 1U);
    const Guid participant = guidOf(sample->gid);

    // ROS 2 counts a participant as its own by the enclave in its user data.
    ASSERT_TRUE(eventually([&] { return graph.participants().count(participant) == 1; }, 10s));
    // Looked up only after the wait above, as the operator would otherwise add an empty entry to
    // the returned copy and hide that the participant is unknown.
    EXPECT_EQ(graph.participants()[participant], "enclave=/;");

    const GraphNode& n = sample->nodes[0];
    // The two transform topics stand outside the node's namespace, as all robots share one tf
    // tree. A multiset also catches a second writer on the same topic.
    const std::multiset<std::string> writers = {
        "rt/lab/arm1/joint_states sensor_msgs::msg::dds_::JointState_",
        "rt/lab/arm1/tool_pose geometry_msgs::msg::dds_::PoseStamped_",
        "rt/lab/arm1/status std_msgs::msg::dds_::String_",
        "rt/lab/arm1/robot_description std_msgs::msg::dds_::String_",
        "rt/tf tf2_msgs::msg::dds_::TFMessage_",
        "rt/tf_static tf2_msgs::msg::dds_::TFMessage_",
    };
    // These readers depend on --accept-commands; the Humble test below starts without it and
    // expects none.
    const std::multiset<std::string> readers = {
        "rt/lab/arm1/joint_target sensor_msgs::msg::dds_::JointState_",
        "rt/lab/arm1/pose_target geometry_msgs::msg::dds_::PoseStamped_",
        "rt/lab/arm1/gripper_closed std_msgs::msg::dds_::Bool_",
        "rt/lab/arm1/stop std_msgs::msg::dds_::Empty_",
        "rt/lab/arm1/calibrate std_msgs::msg::dds_::Empty_",
    };
    EXPECT_EQ(topicsOf(graph, n.writers, true, participant), writers);
    EXPECT_EQ(topicsOf(graph, n.readers, false, participant), readers);
}

TEST_F(GraphTest, ForHumbleEveryGidTakesTwentyFourBytesTheGuidFirst) {
    start("orvane5W.cfg", "arm1", {"--ros-distro", "humble"});
    GraphClient graph(domain.id(), 24);
    const std::optional<GraphSample> sample = graph.waitForNode("/arm1", "jorvane_serve", 20s);
    ASSERT_TRUE(sample) << node->output();
    std::vector<std::vector<std::uint8_t>> gids = sample->nodes.at(0).writers;
    // The participant's own GID is checked along with those of the writers.
    gids.push_back(sample->gid);
    for (const auto& gid : gids) {
        ASSERT_EQ(gid.size(), 24U);
        // Bytes 0 to 15 are the GUID, and the 8 that follow must be padding of zeros.
        EXPECT_TRUE(
            std::all_of(gid.begin() + 16, gid.end(), [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(sample->nodes[0].readers.empty());  // read-only: no command readers
    const std::multiset<std::string> writers =
        topicsOf(graph, sample->nodes[0].writers, true, guidOf(sample->gid));
    // topicsOf finds a writer only if its first 16 bytes match a discovered GUID, so six names
    // also prove that the GUID comes first.
    EXPECT_EQ(writers.size(), 6U);
    EXPECT_EQ(writers.count("rt/tf tf2_msgs::msg::dds_::TFMessage_"), 1U);
}

TEST_F(GraphTest, TfPutsTheToolWhereTheLibrarysForwardKinematicsDoesAsTheArmMoves) {
    const std::string config = "orvane6RT.cfg";
    const jorvane::ArmGeometry geometry = geometryOf(config);
    start(config, "arm1", {});
    // Both clients listen before the arm moves, so that joint states and transforms of the same
    // polls can be paired afterwards.
    NodeClient joints(domain.id(), "arm1");
    GraphClient graph(domain.id(), 16);
    ASSERT_TRUE(joints.waitForJointStates([](const auto& s) { return !s.empty(); }, 20s))
        << node->output();

    // The fixed frames come once, kept for late readers.
    std::map<std::string, Frame> fixedFrames;
    ASSERT_TRUE(eventually(
        [&] {
            // Each poll returns all messages so far; storing by child makes the repetition
            // harmless.
            for (const TfMessage& m : graph.tfStatic()) {
                for (const Frame& f : m) {
                    fixedFrames[f.child] = f;
                }
            }
            return fixedFrames.count("arm1_tool") == 1;
        },
        10s));

    // The arm stands at one place after another (as far as its stops let it).
    const double fractions[] = {0.15, 0.8, 0.35, 0.6, 0.5};
    for (double f : fractions) {
        for (int i = 0; i < sim->motorCount(); ++i) {
            const jorvane::JointGeometry& m = geometry.joints[static_cast<std::size_t>(i)];
            // The offset gives each joint a different fraction and fmod wraps it into the range:
            // 0.8 for joint 2 becomes 0.8 + 0.34 = 1.14, hence 0.14.
            const double at = std::fmod(f + 0.17 * i, 1.0);
            sim->setEncoderPosition(i, m.encoderMin + static_cast<std::int32_t>(
                                                          at * (m.encoderMax - m.encoderMin)));
        }
        // The arm rests at each place long enough for the node to poll and publish it before the
        // next jump.
        std::this_thread::sleep_for(150ms);
    }
    std::this_thread::sleep_for(200ms);

    // Joint states are copied first, so a transform that arrives between the two copies may find
    // no partner and is then skipped below.
    const std::vector<JointStateSample> states = joints.jointStates();
    const std::vector<TfMessage> messages = graph.tf();
    const std::set<std::string> movingLinks = {"arm1_link1", "arm1_link2", "arm1_link3",
                                               "arm1_link4", "arm1_link5", "arm1_link6"};
    std::set<double> placesChecked;
    for (const TfMessage& message : messages) {
        ASSERT_FALSE(message.empty());
        std::set<std::string> children;
        // A fresh copy for every message, so that a moving link can come only from the message
        // being checked.
        std::map<std::string, Frame> byChild = fixedFrames;
        for (const Frame& f : message) {
            children.insert(f.child);
            byChild[f.child] = f;
            // One stamp for the whole message is what lets message[0] stand for it in the search
            // below.
            EXPECT_EQ(f.sec, message[0].sec);
            EXPECT_EQ(f.nanosec, message[0].nanosec);
        }
        EXPECT_EQ(children, movingLinks);
        // The joint state of the same poll: the same stamp.
        const auto state = std::find_if(states.begin(), states.end(), [&](const auto& s) {
            // Seconds and nanoseconds must match exactly; a neighbouring poll could show the arm
            // at another place.
            return s.sec == message[0].sec && s.nanosec == message[0].nanosec;
        });
        if (state == states.end()) {
            continue;  // its joint state came before the client listened
        }
        const std::optional<KDL::Frame> tool = chainOf(byChild, "arm1_base", "arm1_tool");
        ASSERT_TRUE(tool);
        const std::vector<double> pose = libraryPose(geometry, state->positions);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(tool->p(axis), pose[static_cast<std::size_t>(axis)] * kMetresPerUnit, 1e-9);
        }
        // The last three pose values are Euler angles in radians about z, x and z again,
        // multiplied in that order.
        const KDL::Rotation library = KDL::Rotation::RotZ(pose[3]) * KDL::Rotation::RotX(pose[4]) *
                                      KDL::Rotation::RotZ(pose[5]);
        if (std::sin(pose[4]) > 0.01) {  // nearer the vertical only phi + psi is reported
            KDL::Vector axis;
            // The inverse times the tool's rotation is what separates the two; its angle is zero
            // when they agree, and the axis is needed only for the call.
            EXPECT_LT((library.Inverse() * tool->M).GetRotAngle(axis), 1e-9);
        }
        // The last turn about z leaves the z axis where it is, so this comparison also holds near
        // the vertical, where the full one is skipped.
        EXPECT_LT((library.UnitZ() - tool->M.UnitZ()).Norm(), 1e-9);
        // The first joint's angle stands for the place, since its five fractions all differ.
        placesChecked.insert(state->positions[0]);
    }
    // Guards against a pass in which nearly every message was skipped for want of a joint state.
    EXPECT_GE(placesChecked.size(), 4U) << messages.size() << " tf messages";
}

TEST_F(GraphTest, AReaderThatComesLateGetsTheRobotDescriptionAndTheFixedFrames) {
    start("orvane5W.cfg", "arm1", {});
    NodeClient joints(domain.id(), "arm1");
    // Ten joint states show that the node has been publishing for a while before the late client
    // exists.
    ASSERT_TRUE(joints.waitForJointStates([](const auto& s) { return s.size() >= 10; }, 20s))
        << node->output();

    GraphClient late(domain.id(), 16);
    const std::optional<std::string> urdf = late.robotDescription("arm1", 10s);
    ASSERT_TRUE(urdf);
    jorvane::DescriptionOptions options;
    // The prefix must be the node's name and an underscore, or neither the text nor the link names
    // would match.
    options.linkPrefix = "arm1_";
    const jorvane::RobotDescription expected(geometryOf("orvane5W.cfg"), options);
    EXPECT_EQ(*urdf, expected.urdf());

    const jorvane::LinkTransform mount = expected.fixedTransforms().at(0);
    std::optional<Frame> tool;
    ASSERT_TRUE(eventually(
        [&] {
            for (const TfMessage& m : late.tfStatic()) {
                for (const Frame& f : m) {
                    if (f.child == mount.child) {
                        // The loop runs on, so the newest message that holds the mount decides.
                        tool = f;
                    }
                }
            }
            return tool.has_value();
        },
        10s));
    EXPECT_EQ(tool->parent, mount.parent);
    for (std::size_t k = 0; k < 3; ++k) {
        // Tighter than the 1e-9 used for the moving chain, because the fixed transform is compared
        // directly, with no composition to add rounding.
        EXPECT_DOUBLE_EQ(tool->translation[k], mount.transform.translation[k]);
    }
    // A stamp left at zero or counted from start-up would fail here, while seconds since the Unix
    // epoch pass.
    EXPECT_GT(tool->sec, 1600000000);
}

}  // namespace
}  // namespace servetest
