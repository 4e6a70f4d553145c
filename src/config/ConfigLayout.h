#pragma once

#include <string>
#include <vector>

// Which keys each subsection holds and how the reader converts them, as the
// record readers of ConfigFile read them; the lint checks a file against it.
namespace config_layout {

enum class Kind {
    integer,    // int32
    byte,       // stored in 8 bits
    word,       // stored in 16 bits
    real,       // double
    direction,  // "DIR_POSITIVE" or anything else
    flag,       // a motor command flag
    isTrue,     // "TRUE" or anything else
    isYes,      // "YES" or anything else
    model       // a kinematics model's name
};

struct Key {
    const char* name;
    Kind kind;
};

// Every key of a subsection, in the readers' order; empty for a section and
// subsection that hold none.
const std::vector<Key>& keysOf(const std::string& section, const std::string& subsection);

// The model names the kinematics knows.
const std::vector<std::string>& modelNames();

std::string motorSection(int motor);
std::string sensorControllerSection(int index);

}  // namespace config_layout
