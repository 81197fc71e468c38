// The help and version text.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "platform/error.h"
#include "platform/version.h"

namespace cli {

using vorpak::ErrorKind;
using vorpak::raise;

namespace {

// Usage.txt from the working directory, up to its first NUL byte. Fails with
// "Usage.txt: <OS text>" when it cannot be read, unless quiet, when it gives nullopt.
std::optional<std::string> readUsageFile(bool quiet) {
  const char* name = "Usage.txt";
  auto fail = [&]() -> std::optional<std::string> {
    if (quiet) return std::nullopt;
    raise(ErrorKind::File, std::string(name) + ": " + std::strerror(errno));
  };
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return fail();
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return fail();
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

std::string usageText() { return *readUsageFile(false) + "\n"; }

std::string helpText() {
  const std::optional<std::string> file = readUsageFile(true);
  std::string text = file ? *file : std::string(kBuiltInUsage);
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

std::string versionText() {
  std::string text = std::string("vorpak ") + vorpak::kVersion + "\n";
  if (*kBuiltFrom) text.append("built from ").append(kBuiltFrom).append("\n");
  return text;
}

}  // namespace cli
