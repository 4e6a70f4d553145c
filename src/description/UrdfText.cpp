/*
 * Renders a robot description as URDF, the XML robot format. urdf() writes the XML header, a
 * single shared material, the links and then the joints into a string stream and returns the text.
 * The helpers append to that stream in call order, so the order of the calls is the order of the
 * document. Numbers go through text::number, which gives the shortest form that reads back as the
 * same double.
 */
#include <sstream>

#include "description/TextFormat.h"
#include "jorvane/description/RobotDescription.h"

namespace jorvane {

namespace {

constexpr const char* kMaterial = "jorvane_grey";

// Called twice for each shape, for its visual and its collision element, so the two cannot drift
// apart. A cylinder uses size[0] as radius and size[1] as length and ignores size[2]; a box uses
// all three.
void writeGeometry(std::ostream& out, const RobotDescription::Shape& shape) {
    out << "      <origin xyz=\"" << text::triple(shape.xyz) << "\" rpy=\""
        << text::triple(shape.rpy) << "\"/>\n      <geometry>";
    if (shape.kind == RobotDescription::Shape::Kind::kCylinder) {
        out << "<cylinder radius=\"" << text::number(shape.size[0]) << "\" length=\""
            << text::number(shape.size[1]) << "\"/>";
    } else {
        out << "<box size=\"" << text::triple(shape.size) << "\"/>";
    }
    out << "</geometry>\n";
}

void writeLink(std::ostream& out, const RobotDescription::Link& link) {
    // A link without shapes is still written, because joints refer to links by name.
    if (link.shapes.empty()) {
        out << "  <link name=\"" << link.name << "\"/>\n";
        return;
    }
    out << "  <link name=\"" << link.name << "\">\n";
    for (const RobotDescription::Shape& shape : link.shapes) {
        out << "    <visual>\n";
        writeGeometry(out, shape);
        out << "      <material name=\"" << kMaterial << "\"/>\n    </visual>\n";
        out << "    <collision>\n";
        writeGeometry(out, shape);
        out << "    </collision>\n";
    }
    out << "  </link>\n";
}

void writeJoint(std::ostream& out, const DescribedJoint& j) {
    // A negative motor number marks a joint that nothing drives. Motor 0 is a real motor, hence
    // the test against 0 and not for truth.
    out << "  <joint name=\"" << j.name << "\" type=\"" << (j.motor < 0 ? "fixed" : "revolute")
        << "\">\n"
        << "    <parent link=\"" << j.parent << "\"/>\n"
        << "    <child link=\"" << j.child << "\"/>\n"
        << "    <origin xyz=\"" << text::triple(j.xyz) << "\" rpy=\"" << text::triple(j.rpy)
        << "\"/>\n";
    // URDF requires a limit on a revolute joint, while a fixed one needs neither axis nor limit.
    if (j.motor >= 0) {
        // No torque figures are configured: effort 0 says "not given".
        out << "    <axis xyz=\"" << text::triple(j.axis) << "\"/>\n"
            << "    <limit lower=\"" << text::number(j.lower) << "\" upper=\""
            << text::number(j.upper) << "\" effort=\"0\" velocity=\"" << text::number(j.velocity)
            << "\"/>\n";
    }
    out << "  </joint>\n";
}

}  // namespace

std::string RobotDescription::urdf() const {
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n"
        << "<!-- " << text::xmlEscaped(robotName_)
        << " as jorvane describes it. Joint positions are the library's joint angles in\n"
           "     radians, as joint_states gives them; lengths in metres. -->\n"
        << "<robot name=\"" << text::xmlEscaped(robotName_) << "\">\n"
        << "  <material name=\"" << kMaterial
        << "\"><color rgba=\"0.62 0.64 0.68 1\"/></material>\n";
    for (const Link& link : links_) {
        writeLink(out, link);
    }
    for (const DescribedJoint& joint : joints_) {
        writeJoint(out, joint);
    }
    out << "</robot>\n";
    return out.str();
}

}  // namespace jorvane
