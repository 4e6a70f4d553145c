#pragma once

// The reference arms as KDL chains, built from what each joint means
// geometrically (azimuth, inclination from the vertical, elevation, turn about
// a segment), so that they check our closed forms independently. The chains'
// joint values are the geometric angles derived from the motor angles.

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include <vector>

#include "jorvane/kinematics/JointParameters.h"

namespace refarm {

// Five-motor arm: azimuth, elevation of L0, interior elbow angle.
inline KDL::Chain fiveMotorChain(const std::vector<double>& segments) {
    using KDL::Joint;
    using KDL::Segment;
    using KDL::Frame;
    using KDL::Vector;
    KDL::Chain chain;
    chain.addSegment(Segment(Joint(Joint::RotZ), Frame::Identity()));
    // Rotating by -e about y lifts the x axis by e.
    chain.addSegment(Segment(Joint(Joint::RotY), Frame(Vector(segments[0], 0, 0))));
    chain.addSegment(Segment(Joint(Joint::RotY), Frame(Vector(segments[1] + segments[2], 0, 0))));
    return chain;
}

inline KDL::JntArray fiveMotorJoints(const std::vector<double>& m) {
    KDL::JntArray q(3);
    q(0) = m[0];
    q(1) = -m[1];
    q(2) = ZVK::kPi - m[2];  // a stretched elbow (pi) bends by nothing
    return q;
}

// The six-motor arms share the arm up to the wrist: azimuth, then three
// inclinations from the vertical (rotations about the y axis of the arm's
// plane), each followed by its segment along the local z axis.
inline void addSixMotorArm(KDL::Chain& chain, double l0, double l1, double wrist) {
    using KDL::Joint;
    using KDL::Segment;
    using KDL::Frame;
    using KDL::Vector;
    chain.addSegment(Segment(Joint(Joint::RotZ), Frame::Identity()));
    chain.addSegment(Segment(Joint(Joint::RotY), Frame(Vector(0, 0, l0))));
    chain.addSegment(Segment(Joint(Joint::RotY), Frame(Vector(0, 0, l1))));
    chain.addSegment(Segment(Joint(Joint::RotY), Frame(Vector(0, 0, wrist))));
}

// Tool frames are chosen so that the ZXZ Euler angles (phi, theta, psi) of
// the tip frame are the pose's orientation: tool z is the tool direction.

inline KDL::Chain straightWristChain(const std::vector<double>& segments) {
    KDL::Chain chain;
    addSixMotorArm(chain, segments[0], segments[1], segments[2] + segments[3]);
    // Tool turn about the wrist segment; tool x a quarter turn on.
    chain.addSegment(
        KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Rotation::RotZ(ZVK::kPi / 2))));
    return chain;
}

// Right-angled last segment: the flange frame turns about the wrist segment
// (z); the last segment leaves along its -x axis. Tool frame: z along the last
// segment, x along the wrist segment. withToolTurn adds motor 6 about tool z.
inline KDL::Chain rightAngleChain(const std::vector<double>& segments, bool withToolTurn) {
    using KDL::Frame;
    using KDL::Joint;
    using KDL::Segment;
    using KDL::Vector;
    KDL::Chain chain;
    addSixMotorArm(chain, segments[0], segments[1], segments[2]);
    chain.addSegment(Segment(Joint(Joint::RotZ), Frame(KDL::Rotation::RotY(-ZVK::kPi / 2),
                                                       Vector(-segments[3], 0, 0))));
    if (withToolTurn) {
        chain.addSegment(Segment(Joint(Joint::RotZ), Frame::Identity()));
    }
    return chain;
}

// Chain joint values of a six-motor arm from its motor angles.
// Motors 5 and 6 turn their frames the negative way about the local z axis.
inline KDL::JntArray sixMotorJoints(const std::vector<double>& m, bool withToolTurn) {
    KDL::JntArray q(withToolTurn ? 6 : 5);
    q(0) = m[0];
    q(1) = m[1] - ZVK::kPi / 2;
    q(2) = m[2] - ZVK::kPi;
    q(3) = ZVK::kPi - m[3];
    q(4) = -m[4];
    if (withToolTurn) {
        q(5) = -m[5];
    }
    return q;
}

}  // namespace refarm
