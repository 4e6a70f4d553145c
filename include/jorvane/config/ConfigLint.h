#pragma once

/// @file
/// The configuration checked whole: every problem of a file at once, each
/// with its line, and a strict entry point that refuses a file with errors.
/// The lenient reader (ConfigFile) stays as it is.

#include <string>
#include <vector>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/config/ConfigFileRejectedException.h"
#include "jorvane/config/ConfigFinding.h"

namespace jorvane {

/// Every problem of a configuration file, in line order: what the reader
/// would take from another section, values it would read other than they
/// look, unknown or misspelt keys, and settings the arm cannot work with.
/// Sends nothing, changes nothing.
/// @throw ConfigFileOpenException (with its detail) for a file that cannot be
///        read, a folder, a FIFO, a device, or a file over kMaxConfigFileSize
std::vector<ConfigFinding> lintConfigFile(const std::string& path);

/// The same for a file's text; name is the file named in the findings.
std::vector<ConfigFinding> lintConfigText(const std::string& name, const std::string& text);

/// The strict check before a file is used: lints it and refuses it whole when
/// a finding refuses it under strictness.
/// @return the findings that did not refuse it (warnings, under
///         ConfigStrictness::errors), for the caller to show
/// @throw ConfigFileRejectedException holding every finding
/// @throw ConfigFileOpenException as lintConfigFile
std::vector<ConfigFinding> checkConfigFile(const std::string& path,
                                           ConfigStrictness strictness = ConfigStrictness::errors);

}  // namespace jorvane
