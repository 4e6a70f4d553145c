#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvsim {

// One line saying what a command asks for, "C slave 3 target 1200 flag 24".
std::string describeCommand(const std::vector<std::uint8_t>& command);

}  // namespace orvsim
