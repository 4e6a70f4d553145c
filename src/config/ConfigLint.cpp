/*
 * Entry points of the configuration check: lintConfigText() runs a fresh ConfigLinter on a text,
 * lintConfigFile() reads the file first, and checkConfigFile() throws if a finding refuses it.
 */
#include "jorvane/config/ConfigLint.h"

#include <algorithm>

#include "config/ConfigFileKind.h"
#include "config/ConfigLinter.h"

namespace jorvane {

std::vector<ConfigFinding> lintConfigText(const std::string& name, const std::string& text) {
    return ConfigLinter(name, text).run();
}

std::vector<ConfigFinding> lintConfigFile(const std::string& path) {
    return lintConfigText(path, config_file_kind::readText(path));
}

// When nothing refuses the file, the findings are returned, so the caller still sees tolerated
// warnings.
std::vector<ConfigFinding> checkConfigFile(const std::string& path, ConfigStrictness strictness) {
    std::vector<ConfigFinding> findings = lintConfigFile(path);
    if (std::any_of(findings.begin(), findings.end(),
                    [strictness](const ConfigFinding& f) { return refuses(f, strictness); })) {
        throw ConfigFileRejectedException(path, std::move(findings), strictness);
    }
    return findings;
}

}  // namespace jorvane
