// The whole of a small text file the user names (a template, a pivot file), read at once.
#pragma once

#include <optional>
#include <string>

namespace input {

// The file's bytes; a File error "Cannot read <what> `PATH' (OS text)" when it cannot be read
// (also when PATH is a directory).
std::string readTextFile(const std::string& path, const std::string& what);

// The file's bytes, or nothing when it cannot be read: for a first look whose caller reads the
// file again later, and reports then.
std::optional<std::string> textFileIfReadable(const std::string& path);

}  // namespace input
