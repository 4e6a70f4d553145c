/*
 * Decides whether a finding refuses a file, where a warning does so only under
 * ConfigStrictness::warnings, and formats it as "file:line: error: message", leaving out a line
 * that is not positive.
 */
#include "jorvane/config/ConfigFinding.h"

namespace jorvane {

bool refuses(const ConfigFinding& finding, ConfigStrictness strictness) noexcept {
    return finding.isError() || strictness == ConfigStrictness::warnings;
}

std::string formatFinding(const ConfigFinding& finding) {
    std::string where = finding.file;
    if (finding.line > 0) {
        where += ":" + std::to_string(finding.line);
    }
    return where + (finding.isError() ? ": error: " : ": warning: ") + finding.message;
}

}  // namespace jorvane
