#pragma once

#include <string>
#include <vector>

namespace config_spelling {

// The candidate a person most likely meant by word: the same but for case,
// or one or two letters off (a letter missing, added, changed or two
// swapped); empty when none is that close.
std::string closestTo(const std::string& word, const std::vector<std::string>& candidates);

// A number typed with a letter for a digit ("36O00": O for 0, l or I for 1)
// as the digits meant; empty when that does not make a number of it.
std::string digitsMeant(const std::string& value);

}  // namespace config_spelling
