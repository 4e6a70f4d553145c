#pragma once

/// @file
/// One problem found in a configuration file, as data.

#include <string>

namespace jorvane {

/// An error is something the library refuses or reads other than it looks;
/// a warning is something a person most likely did not mean.
enum class ConfigSeverity { error, warning };

/// A problem of a configuration file, at its line.
struct ConfigFinding {
    /// An error or a warning.
    ConfigSeverity severity = ConfigSeverity::error;
    std::string file;        ///< as the caller named it
    int line = 0;            ///< 1-based; 0 when it belongs to no line
    std::string section;     ///< "[MOT[0]]"; empty when none
    std::string subsection;  ///< "[STATIC]"; empty when none
    std::string key;         ///< "kARW"; empty when none
    std::string message;     ///< what is wrong, and what the reader makes of it

    /// True for an error.
    bool isError() const noexcept { return severity == ConfigSeverity::error; }
};

/// Which findings refuse a file in the strict check.
enum class ConfigStrictness {
    errors,   ///< errors refuse it; warnings are handed back
    warnings  ///< warnings refuse it too
};

/// Whether finding refuses its file under strictness.
bool refuses(const ConfigFinding& finding, ConfigStrictness strictness) noexcept;

/// "orvane5W.cfg:12: error: message" (without ":12" for line 0).
std::string formatFinding(const ConfigFinding& finding);

}  // namespace jorvane
