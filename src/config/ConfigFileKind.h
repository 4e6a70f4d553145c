#pragma once

#include <string>

// A configuration is a small regular file. A folder, a FIFO or a device is
// refused by its kind before anything is read (a FIFO would block, /dev/zero
// never ends), and so is a file over the size limit.
namespace config_file_kind {

// Why path cannot be a configuration ("it is a folder", ...); empty when it
// may be one, or when it does not exist (opening it then says so).
std::string refusalOf(const std::string& path);

// The whole text of a configuration file, read no further than the limit.
// @throw ConfigFileOpenException with the reason
std::string readText(const std::string& path);

}  // namespace config_file_kind
