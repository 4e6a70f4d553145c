#pragma once

/// @file
/// Where a configuration named by the caller is found.

#include <string>

namespace jorvane {

/// The installed sample configurations, `<prefix>/share/jorvane/config`, with
/// the prefix found from the running program's own place (`<prefix>/bin`);
/// empty where the program's place cannot be known.
std::string installedConfigDirectory();

/// The file a configuration name stands for. A name with a folder in it is
/// that file. A bare name ("orvane5W.cfg") is the file in the current folder,
/// or, when there is none, the one among the installed samples.
/// @throw ConfigFileOpenException when there is no such file, its detail
///        saying where it was looked for
std::string resolveConfigFile(const std::string& name);

/// The same, with the samples looked for in sampleDirectory.
std::string resolveConfigFile(const std::string& name, const std::string& sampleDirectory);

}  // namespace jorvane
