/*
 * Builds the exception that carries a checked file's findings. Its message lists, one per line,
 * the findings that refuse the file under the given strictness, and its line is that of the first
 * of them; findings() returns the full list, including those that refuse nothing.
 */
#include "jorvane/config/ConfigFileRejectedException.h"

#include <utility>

namespace {

using jorvane::ConfigFinding;
using jorvane::ConfigStrictness;

std::string listRefusing(const std::vector<ConfigFinding>& findings, ConfigStrictness strictness) {
    std::string text;
    for (const ConfigFinding& f : findings) {
        if (jorvane::refuses(f, strictness)) {
            text += (text.empty() ? "" : "\n") + jorvane::formatFinding(f);
        }
    }
    return text;
}

std::string refusal(const std::string& file, const std::vector<ConfigFinding>& findings,
                    ConfigStrictness strictness) {
    const std::string list = listRefusing(findings, strictness);
    // Keeps the message from being empty when no finding refuses the file.
    return list.empty() ? "Configuration file '" + file + "' refused" : list;
}

// First in list order, so the list should come sorted by line, as the linter returns it.
int firstRefusingLine(const std::vector<ConfigFinding>& findings, ConfigStrictness strictness) {
    for (const ConfigFinding& f : findings) {
        if (jorvane::refuses(f, strictness)) {
            return f.line;
        }
    }
    return 0;
}

}  // namespace

// The base class is initialised before findings_, so the text and the line are taken from the list
// before it is moved away.
ConfigFileRejectedException::ConfigFileRejectedException(const std::string& file,
                                                         std::vector<ConfigFinding> findings,
                                                         ConfigStrictness strictness)
    : ConfigFileException(refusal(file, findings, strictness), -46, file,
                          firstRefusingLine(findings, strictness)),
      findings_(std::move(findings)) {}

const std::vector<ConfigFinding>& ConfigFileRejectedException::findings() const noexcept {
    return findings_;
}
