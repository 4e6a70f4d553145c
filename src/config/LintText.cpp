/*
 * Cuts a configuration text into lines and answers where its sections, subsections and entries
 * lie. The constructor works in two passes: the first stores the trimmed lines, the second records
 * which section and subsection hold each line. The lookups then only read these tables. The free
 * functions at the end decide what counts as a header, from the line's text alone.
 */
#include "config/LintText.h"

#include <cctype>

#include "config/EntryLine.h"
#include "jorvane/safety/EnvelopeConfig.h"

LintText::LintText(const std::string& text) {
    std::size_t start = 0;
    // A line feed at the very end opens no further line: "a\n" gives one line, "a\n\n" two.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // Measured before the cuts below, so a carriage return and what follows it count too.
        // count() is still the index this line will get.
        if (line.size() > config_line::kMaxLineLength) {
            overlong_.insert(count());
        }
        // The reader's line ends at a zero byte as at its end.
        line.resize(std::min(line.size(), line.find('\0')));
        config_line::cutAtCarriageReturn(line);
        lines_.push_back(std::move(line));
        start = end + 1;
    }
    int section = -1;
    int subsection = -1;
    for (int i = 0; i < count(); ++i) {
        const bool sectionLine = isSectionName(at(i));
        const bool headerLine = sectionLine || ::isHeader(at(i));
        if (sectionLine) {
            section = i;
            // A new section closes the subsection before it; otherwise its first lines would be
            // placed in the previous section's last block.
            subsection = -1;
        } else if (headerLine) {
            subsection = i;
        }
        isSection_.push_back(sectionLine);
        isHeader_.push_back(headerLine);
        sectionOf_.push_back(section);
        subsectionOf_.push_back(subsection);
    }
}

int LintText::findLine(int from, const std::string& name) const {
    for (int i = from; i < count(); ++i) {
        if (at(i) == name) {
            return i;
        }
    }
    return -1;
}

int LintText::findEntry(int from, const std::string& key) const {
    // Runs on past headers to the end of the text, so a caller who wants one block compares the
    // result with blockEnd() or sectionEnd().
    for (int i = from; i < count(); ++i) {
        if (config_line::isEntryFor(at(i), key)) {
            return i;
        }
    }
    return -1;
}

int LintText::sectionEnd(int sectionLine) const {
    for (int i = sectionLine + 1; i < count(); ++i) {
        if (isSection(i)) {
            return i;
        }
    }
    return count();
}

int LintText::blockEnd(int subsectionLine) const {
    for (int i = subsectionLine + 1; i < count(); ++i) {
        if (isHeader(i)) {
            return i;
        }
    }
    return count();
}

LintText::Place LintText::placeOf(int index) const {
    Place place;
    // An index such as findLine's -1 gives an empty Place, which describePlace words as the start
    // of the file.
    if (index < 0 || index >= count()) {
        return place;
    }
    const auto i = static_cast<std::size_t>(index);
    if (sectionOf_[i] >= 0) {
        place.section = at(sectionOf_[i]);
    }
    if (subsectionOf_[i] >= 0) {
        place.subsection = at(subsectionOf_[i]);
    }
    return place;
}

std::string LintText::describePlace(int index) const {
    const Place place = placeOf(index);
    // Also taken for a subsection line that no section precedes.
    if (place.section.empty()) {
        return "the start of the file";
    }
    return place.subsection.empty() ? place.section : place.section + " " + place.subsection;
}

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isNameChar(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Digits from at on; the index after them (at itself when none).
std::size_t skipDigits(const std::string& s, std::size_t at) {
    while (at < s.size() && isDigit(s[at])) {
        ++at;
    }
    return at;
}

}  // namespace

bool isIndexedSection(const std::string& line, const std::string& name) {
    const std::string open = "[" + name + "[";
    if (line.compare(0, open.size(), open) != 0) {
        return false;
    }
    // In "[MOT[12]]" the digits run from 5 to 7, and "]]" must be all that is left; in "[MOT[]]"
    // end stays at 5, so it fails.
    const std::size_t end = skipDigits(line, open.size());
    return end > open.size() && line.compare(end, std::string::npos, "]]") == 0;
}

bool isSectionName(const std::string& line) {
    return line == "[ORVANE]" || line == "[ENDEFFECTOR]" || isIndexedSection(line, "MOT") ||
           isIndexedSection(line, "SCT") || line == jorvane::safety::kEnvelopeSection;
}

bool isHeader(const std::string& line) {
    if (line.size() < 3 || line.front() != '[' || line.back() != ']') {
        return false;
    }
    std::size_t i = 1;
    // The closing bracket is no name character, so the loop stops there at the latest and line[i]
    // exists below.
    while (i < line.size() && isNameChar(line[i])) {
        ++i;
    }
    if (i == 1) {
        return false;
    }
    if (line[i] == '[') {
        const std::size_t end = skipDigits(line, i + 1);
        if (end == i + 1 || line.compare(end, std::string::npos, "]]") != 0) {
            return false;
        }
        return true;
    }
    return i == line.size() - 1;
}

std::string keyOf(const std::string& line) {
    std::size_t n = 0;
    while (n < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[n])) != 0 || line[n] == '_')) {
        ++n;
    }
    return line.substr(0, n);
}
