// The whole of a small text file the user names (a template, a pivot file), read at once.
#pragma once

#include <string>

namespace input {

// The file's bytes; a File error "Cannot read <what> `PATH' (OS text)" when it cannot be read
// (also when PATH is a directory).
std::string readTextFile(const std::string& path, const std::string& what);

}  // namespace input
