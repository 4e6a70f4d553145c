// The node's /tf received on another vendor's DDS.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "ServeTestSupport.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/description/RobotDescription.h"
#include "jorvane/kinematics/KinematicsModels.h"

namespace servetest {
namespace {

struct Line {
    std::string parent;
    std::array<double, 3> p{};
    std::array<double, 4> q{};
};

// q a, then b: b's frame in a's parent.
jorvane::Transform compose(const jorvane::Transform& a, const jorvane::Transform& b) {
    // Rotations are stored x, y, z, w, so q[3] is the scalar part. Worked once: a turned 90
    // degrees about z has q = (0, 0, s, s) with s = 0.7071, and b's v = (1, 0, 0) gives uv = (0,
    // s, 0) and uuv = (-0.5, 0, 0), so v lands on (0, 1, 0) before a's translation is added.
    const auto& q = a.rotation;
    const auto& v = b.translation;
    // v rotated by q: v + 2w (u x v) + 2 u x (u x v), u the vector part.
    const std::array<double, 3> u = {q[0], q[1], q[2]};
    const auto cross = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
        return std::array<double, 3>{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                                     x[0] * y[1] - x[1] * y[0]};
    };
    const auto uv = cross(u, v);
    const auto uuv = cross(u, uv);
    jorvane::Transform c;
    for (int k = 0; k < 3; ++k) {
        // This short form holds for a unit quaternion; nothing here normalises q.
        c.translation[k] = a.translation[k] + v[k] + 2 * q[3] * uv[k] + 2 * uuv[k];
    }
    const auto& r = b.rotation;
    // The product q r in this order turns by r inside a's frame. Swapping the factors gives
    // another rotation as soon as the two axes differ.
    c.rotation = {q[3] * r[0] + q[0] * r[3] + q[1] * r[2] - q[2] * r[1],
                  q[3] * r[1] - q[0] * r[2] + q[1] * r[3] + q[2] * r[0],
                  q[3] * r[2] + q[0] * r[1] - q[1] * r[0] + q[2] * r[3],
                  q[3] * r[3] - q[0] * r[0] - q[1] * r[1] - q[2] * r[2]};
    return c;
}

TEST(FastDdsInterop, AFastDdsSubscriberOnTfSeesTheToolWhereTheLibraryPutsIt) {
    LoopbackDomain domain;
    auto sim = startSampleArm(20);
    ConfigFile file(sampleConfig());
    const jorvane::ArmGeometry geometry = jorvane::readArmGeometry(file);
    // The arm stands at a place of its own (as far as its stops let it):
    // the library's pose is that of what the arm then reports.
    std::vector<std::int32_t> encoders;
    for (int i = 0; i < sim->motorCount(); ++i) {
        const jorvane::JointGeometry& m = geometry.joints[static_cast<std::size_t>(i)];
        // The multiplication comes before the integer division by 10, otherwise every fraction
        // would be cut to 0. Joint 0 stands at 3/10 of its range, joint 4 at 7/10: limits of -1000
        // and 1000 put joint 0 at -400.
        sim->setEncoderPosition(i, m.encoderMin + (m.encoderMax - m.encoderMin) * (3 + i) / 10);
        encoders.push_back(sim->motor(i).encoder);
    }
    // The node starts once the arm has its place, so one library pose serves for every message
    // compared below.
    auto node = startNode(domain, "arm1", sim->devicePath(), {});
    constexpr int kWanted = 20;
    ChildProcess listener(FASTDDS_TF_PATH,
                          {std::to_string(domain.id()), std::to_string(kWanted), "30"},
                          domain.directory() + "/fastdds-tf.log");
    ASSERT_EQ(listener.waitForExit(40s), 0) << listener.output() << node->output();

    // The tool's pose in the base frame, from the library.
    std::vector<ZVK::JointParameters> joints;
    for (const jorvane::JointGeometry& m : geometry.joints) {
        joints.push_back(m.parameters);
    }
    auto model = ZVK::makeKinematicsModel(geometry.modelName);
    const std::array<double, 4>& e = geometry.segments;
    // Three segments go with five joints, two fewer than the joints, as libraryPose in
    // GraphTest.cpp also cuts them.
    model->configure({e[0], e[1], e[2]}, joints);
    std::vector<double> pose;
    model->forwardKinematics(pose, encoders);
    // The fixed tool mount is on /tf_static, not here: the description has it.
    jorvane::DescriptionOptions options;
    options.linkPrefix = "arm1_";
    const jorvane::RobotDescription description(geometry, options);
    const jorvane::LinkTransform mount = description.fixedTransforms().at(0);

    std::istringstream lines(listener.output());
    std::string line;
    std::map<std::string, jorvane::Transform> byChild;
    std::map<std::string, std::string> parentOf;
    int messages = 0;
    while (std::getline(lines, line)) {
        // The listener prints one line for each frame and a lone dot after the last frame of a
        // message.
        if (line != ".") {
            std::istringstream f(line);
            long sec = 0;
            unsigned long nanosec = 0;
            std::string parent;
            std::string child;
            jorvane::Transform t;
            f >> sec >> nanosec >> parent >> child;
            for (double& v : t.translation) {
                f >> v;
            }
            for (double& v : t.rotation) {
                f >> v;
            }
            // A failed extraction leaves the stream failed, so one check after the last number
            // covers all the fields.
            ASSERT_TRUE(f) << line;
            EXPECT_GT(sec, 1600000000);
            byChild[child] = t;
            parentOf[child] = parent;
            continue;
        }
        ++messages;
        ASSERT_EQ(byChild.size(), 5U) << "every moving link, once";
        // The mount joins only after the count of five, which is of moving links alone.
        byChild[mount.child] = mount.transform;
        parentOf[mount.child] = mount.parent;
        jorvane::Transform tool;
        // The walk climbs from the tool to the base, putting each parent's transform in front of
        // what is composed so far. A link that is absent fails the assertion by name before
        // parentOf.at could throw.
        for (std::string at = mount.child; at != "arm1_base"; at = parentOf.at(at)) {
            ASSERT_EQ(byChild.count(at), 1U) << at;
            tool = compose(byChild[at], tool);
        }
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(tool.translation[k], pose[k] * 0.001, 1e-9) << "message " << messages;
        }
        // Emptied for each message, so that a link absent from the next one cannot be filled in
        // from this one.
        byChild.clear();
        parentOf.clear();
    }
    EXPECT_EQ(messages, kWanted);
    EXPECT_EQ(node->terminate(SIGTERM), 0) << node->output();
}

}  // namespace
}  // namespace servetest
