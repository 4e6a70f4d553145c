#pragma once

#include <set>
#include <string>
#include <vector>

// A configuration's lines as the reader sees them, and where its sections,
// subsections and entries are. Indices count from 0.
class LintText {
public:
    explicit LintText(const std::string& text);

    int count() const { return static_cast<int>(lines_.size()); }
    const std::string& at(int index) const { return lines_[static_cast<std::size_t>(index)]; }
    bool isSection(int index) const { return isSection_[static_cast<std::size_t>(index)]; }
    // A section or subsection line.
    bool isHeader(int index) const { return isHeader_[static_cast<std::size_t>(index)]; }
    // Longer than the reader takes: it stops reading the file there.
    bool overlong(int index) const { return overlong_.count(index) != 0; }

    // The first line from `from` on equal to name, or -1.
    int findLine(int from, const std::string& name) const;
    // The first entry line for key from `from` on, or -1.
    int findEntry(int from, const std::string& key) const;
    // Where a section's block ends: the next section line, or count().
    int sectionEnd(int sectionLine) const;
    // Where a subsection's block ends: the next header of any kind.
    int blockEnd(int subsectionLine) const;

    // The section and subsection that hold a line ("" where none).
    struct Place {
        std::string section;
        std::string subsection;
    };
    Place placeOf(int index) const;
    // "[MOT[0]] [STATIC]", or "the start of the file".
    std::string describePlace(int index) const;

private:
    // Found once for every line: the files reach a MiB, and each lookup asks.
    std::vector<std::string> lines_;
    std::vector<bool> isSection_, isHeader_;
    std::vector<int> sectionOf_, subsectionOf_;  // the line that holds it, or -1
    std::set<int> overlong_;
};

// "[ORVANE]", "[ENDEFFECTOR]", "[MOT[3]]", "[SCT[0]]".
bool isSectionName(const std::string& line);
// "[MOT[3]]" for name "MOT": an index in decimal digits.
bool isIndexedSection(const std::string& line, const std::string& name);
// A section or subsection line: a bracketed name.
bool isHeader(const std::string& line);
// The leading name of an entry-like line ("kP" of "kP = ..."), or "".
std::string keyOf(const std::string& line);
