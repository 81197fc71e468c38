/*
 * Both readers share one helper that gathers a file in blocks and returns an errno value; one
 * raises a File error from it, the other returns nullopt.
 */
#include "input/textfile.h"

#include <cerrno>
#include <cstdio>

#include "platform/error.h"

namespace input {

namespace {

// Reads the whole file into text; the error number, or 0.
int readWhole(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return errno;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // Taken before fclose, which may change errno; on Linux a directory opens and fails only here.
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  return error;
}

}  // namespace

std::string readTextFile(const std::string& path, const std::string& what) {
  std::string text;
  if (const int error = readWhole(path, text))
    vorpak::raise(vorpak::ErrorKind::File,
                  "Cannot read " + what + " `" + path + "'" + vorpak::systemErrorText(error));
  return text;
}

std::optional<std::string> textFileIfReadable(const std::string& path) {
  std::string text;
  // Text read before a failure is dropped.
  if (readWhole(path, text) != 0) return std::nullopt;
  return text;
}

}  // namespace input
