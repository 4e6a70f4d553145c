#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/ConfigLayout.h"
#include "config/LintText.h"
#include "jorvane/config/ConfigFinding.h"

// Reads a configuration the way the library's reader does and reports every
// mistake at once: what the reader would take from another section, values
// it would read other than they look, and settings the arm cannot work with.
// The reader's rules stay as they are; this finds where they surprise a
// person. Line indices count from 0 inside, from 1 in the findings.
class ConfigLinter {
public:
    ConfigLinter(std::string name, std::string text);

    std::vector<jorvane::ConfigFinding> run();

private:
    struct Entry {
        int index = -1;
        std::string value;
        bool valid = false;  // the value could be cut out
    };
    // A key's value checked for its kind; the number when it is one.
    struct Value {
        std::optional<Entry> entry;
        std::optional<double> number;
        std::string text;
    };
    using Values = std::map<std::string, Value>;
    struct Motor {
        int index = 0;
        Values general, init, calibration;
        bool rangeKnown = false;
        double angleOffset = 0.0, angleEnd = 0.0;   // degrees
        double encoderMin = 0.0, encoderMax = 0.0;  // counts, whole
    };
    // What a finding concerns, where its line does not tell.
    struct Subject {
        std::string section, subsection, key;
    };

    void report(jorvane::ConfigSeverity severity, int index, const std::string& message,
                std::optional<Subject> subject);
    void error(int index, const std::string& message, std::optional<Subject> subject = {});
    void warning(int index, const std::string& message, std::optional<Subject> subject = {});

    // Reading one key as the library does.
    std::optional<Entry> lookup(const std::string& section, const std::string& subsection,
                                const std::string& key);
    void reportMissingSection(const std::string& section);
    void reportMissingKey(const std::string& key, const Subject& block, int sub, int end,
                          int found);

    // Values.
    void misreadNumber(const Entry& entry, const std::string& problem, const std::string& key,
                       const std::string& taken);
    std::optional<std::int64_t> integerOf(const Entry& entry, const std::string& key,
                                          config_layout::Kind kind);
    std::optional<double> realOf(const Entry& entry, const std::string& key);
    void wordOf(const Entry& entry, const std::string& key, const std::vector<std::string>& words,
                const std::string& consequence);
    Value read(const std::string& section, const std::string& subsection,
               const config_layout::Key& key);
    Values readAll(const std::string& section, const std::string& subsection);

    // The arm as a whole.
    void checkRange(Motor& m);
    void checkOrders(const std::vector<Motor>& motors);
    void checkGripper(const std::vector<Motor>& motors, const Values& gripper);
    void checkRestingPosition(const std::vector<Motor>& motors);
    void checkUniqueIds(const std::vector<std::pair<int, Value>>& ids, const std::string& what);

    // Lines the reader never looks at, and keys in an order that misleads.
    void checkLines();
    void checkEntryLine(int index, std::map<std::string, int>& keysInBlock,
                        const LintText::Place& place);
    void crossCheckWithLibrary();
    // The safety section's lines and limits (ConfigLinterEnvelope.cpp).
    void checkEnvelope();

    int lineOf(const Value& v) const { return v.entry ? v.entry->index : -1; }

    std::string name_;
    std::string text_;
    LintText lines_;
    std::vector<jorvane::ConfigFinding> findings_;
    std::set<std::string> missingSections_, missingSubsections_, borrowedSubsections_;
    std::set<int> checkedLines_;
    std::set<int> usedSections_;  // section lines some lookup started from
    int motorCount_ = 0;
    int sensorCount_ = 0;
};
