#pragma once

// What urdf and ros2-config share: a configuration file's arm described with
// its links named as jorvane-serve names its frames.

#include <string>

#include "jorvane/description/RobotDescription.h"

namespace jorvane_tool {

// A ROS 2 namespace as given on the command line, its leading '/' dropped;
// empty stays empty.
// @throw UsageError for one that is not a namespace
std::string rosNamespace(std::string text);

// @throw UsageError for a file that cannot be read; the reader's and the
//        description's exceptions
jorvane::RobotDescription describeConfigFile(const std::string& file, const std::string& nameSpace,
                                             double metresPerUnit);

}  // namespace jorvane_tool
