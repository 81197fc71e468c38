// The program's version, set by the build from the project version.
#pragma once

namespace vorpak {

extern const char* const kVersion;

}  // namespace vorpak
