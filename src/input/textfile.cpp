#include "input/textfile.h"

#include <cerrno>
#include <cstdio>

#include "platform/error.h"

namespace input {

std::string readTextFile(const std::string& path, const std::string& what) {
  auto fail = [&](int error) {
    vorpak::raise(vorpak::ErrorKind::File,
                  "Cannot read " + what + " `" + path + "'" + vorpak::systemErrorText(error));
  };
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) fail(errno);
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error) fail(error);
  return text;
}

}  // namespace input
