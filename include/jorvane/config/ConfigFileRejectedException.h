#pragma once

/// @file
/// A configuration file refused whole by the strict check.

#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFinding.h"

/// The strict check refused a configuration file; nothing of it was used.
/// what() lists each finding that refused it, one a line, as
/// "orvane5W.cfg:12: error: ..."; line() is the first one's.
class ConfigFileRejectedException : public ConfigFileException {
public:
    /// Error -46: findings are all that the check found, warnings included;
    /// strictness says which of them refused the file.
    ConfigFileRejectedException(const std::string& file,
                                std::vector<jorvane::ConfigFinding> findings,
                                jorvane::ConfigStrictness strictness);

    /// Everything the check found, in line order.
    const std::vector<jorvane::ConfigFinding>& findings() const noexcept;

private:
    std::vector<jorvane::ConfigFinding> findings_;
};
