/*
 * Keeps a text record of a finished build and decides from it whether the next one may be skipped.
 * Current inputs are stamped with size, time and content hash, borrowing a hash from the previous
 * record where size and time still agree, and the result is then compared with that record, as are
 * the outputs on disk. Input stamps are held in order of name, which both the lookup of old hashes
 * and the pairwise comparisons rely on. A record that cannot be read or parsed counts as none,
 * while an input that cannot be read raises an error.
 */
#include "run/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/error.h"
#include "platform/threads.h"

namespace run {

namespace {

// The first line of a manifest must equal this exactly or the whole file counts as none, so a
// change in the layout of the lines needs a change here too.
constexpr std::string_view kMagic = "vorpak-manifest 1";

// Keeps a field free of spaces and newlines, which separate fields and lines. The percent sign is
// escaped as well, so that unescape can undo it: "a b%" becomes "a%20b%25". Bytes from 0x80 up
// pass unchanged.
void escapeInto(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the test below 0x21 and
    // index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte == 0x7F || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      out += text[k];
      continue;
    }
    // Both digits must be there: "%4" is refused, while in "%41" the last digit sits at k + 2 = 2,
    // below the size of 3.
    if (k + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[k + 1]), low = hexValue(text[k + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    k += 2;
  }
  return out;
}

// Splits off the next space-separated field; the last field runs to the end of the line.
std::string_view nextField(std::string_view& line) {
  const size_t space = line.find(' ');
  const std::string_view field = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return field;
}

// The whole field must be the number: an empty field, trailing characters or a value too large for
// the type all fail. A minus sign is accepted for signed types only, so a size cannot be negative.
template <typename Number>
bool parseNumber(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return fault == std::errc() && end == text.data() + text.size();
}

// Reads what follows the kind on a line: size, time, the hash for inputs only, then the name. The
// fields must be taken in the order manifestText writes them.
bool parseStamp(std::string_view rest, bool withHash, FileStamp& stamp) {
  if (!parseNumber(nextField(rest), stamp.size) || !parseNumber(nextField(rest), stamp.mtimeNs)) return false;
  // -1 is the one negative time allowed; it marks a stamp whose time must not be relied on.
  if (stamp.mtimeNs < -1) return false;
  if (withHash) {
    const std::string_view hash = nextField(rest);
    if (hash.size() != 16 || !parseNumber(hash, stamp.hash, 16)) return false;
  }
  // An escaped name holds no space, so one left here means an extra field, and the line is
  // refused.
  if (rest.empty() || rest.find(' ') != std::string_view::npos) return false;
  auto name = unescape(rest);
  if (!name) return false;
  stamp.name = std::move(*name);
  return true;
}

// The seconds are widened before the multiplication, so it is done in 64 bits whatever the width
// of time_t.
int64_t timeNs(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// An empty directory means the current one; adding a slash to it would point at the root instead.
std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

std::string manifestName(std::string_view stem) { return std::string(stem) + ".vorpak-manifest"; }

// Escaping each argument before joining keeps different lists apart: "a b" and "c" give "a%20b c",
// while "a", "b" and "c" give "a b c".
std::string canonicalOptions(const std::vector<std::string>& arguments) {
  std::string out;
  for (size_t k = 0; k < arguments.size(); ++k) {
    if (k) out += ' ';
    escapeInto(out, arguments[k]);
  }
  return out;
}

std::string manifestText(const Manifest& manifest) {
  std::string out(kMagic);
  out += "\nversion ";
  escapeInto(out, manifest.version);
  out += "\noptions ";
  out += manifest.options;  // already escaped argument by argument
  out += '\n';
  // Sixteen digits and the terminating zero; parseStamp insists on all sixteen, hence the zero
  // padding.
  char hex[17];
  for (const FileStamp& input : manifest.inputs) {
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(input.hash));
    out += "input " + std::to_string(input.size) + " " + std::to_string(input.mtimeNs) + " " + hex + " ";
    escapeInto(out, input.name);
    out += '\n';
  }
  for (const FileStamp& output : manifest.outputs) {
    out += "output " + std::to_string(output.size) + " " + std::to_string(output.mtimeNs) + " ";
    escapeInto(out, output.name);
    out += '\n';
  }
  return out;
}

std::optional<Manifest> parseManifest(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;  // cut short
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 3 || lines[0] != kMagic) return std::nullopt;
  Manifest manifest;
  std::string_view rest = lines[1];
  if (nextField(rest) != "version") return std::nullopt;
  auto version = unescape(rest);
  if (!version) return std::nullopt;
  manifest.version = std::move(*version);
  rest = lines[2];
  if (nextField(rest) != "options") return std::nullopt;
  // Left escaped, because upToDate compares it with the text canonicalOptions makes.
  manifest.options = std::string(rest);
  for (size_t k = 3; k < lines.size(); ++k) {
    rest = lines[k];
    const std::string_view kind = nextField(rest);
    FileStamp stamp;
    // Every input line comes before the first output line.
    if (kind == "input" && manifest.outputs.empty()) {
      if (!parseStamp(rest, true, stamp)) return std::nullopt;
      manifest.inputs.push_back(std::move(stamp));
    } else if (kind == "output") {
      if (!parseStamp(rest, false, stamp)) return std::nullopt;
      manifest.outputs.push_back(std::move(stamp));
    } else {
      return std::nullopt;
    }
  }
  return manifest;
}

// Each failure here gives no manifest rather than an error, so the caller simply builds.
std::optional<Manifest> readManifest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const FdCloser closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Read in place, one more byte than the size so that the end is seen in one pass.
  std::string text(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    // Reached when the file has grown since fstat; otherwise the spare byte leaves room for the
    // read that returns 0.
    if (have == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  text.resize(have);
  return parseManifest(text);
}

namespace {

// XXH3-64 of what fd reads from its start to its end; path names it in a failure.
uint64_t hashOpened(int fd, const std::string& path) {
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
  if (!state) vorpak::raise(vorpak::ErrorKind::Memory, "Out of memory");
  XXH3_64bits_reset(state.get());
  // One buffer per thread, since stampInputs hashes on several at once; it also keeps 64 KiB off
  // their stacks.
  static thread_local char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      vorpak::raise(vorpak::ErrorKind::File,
                    "Cannot read file `" + path + "'" + vorpak::systemErrorText(errno));
    if (got == 0) break;
    XXH3_64bits_update(state.get(), buffer, static_cast<size_t>(got));
  }
  return XXH3_64bits_digest(state.get());
}

}  // namespace

uint64_t hashFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    vorpak::raise(vorpak::ErrorKind::File,
                  "Cannot read file `" + path + "'" + vorpak::systemErrorText(errno));
  const FdCloser closer{fd};
  return hashOpened(fd, path);
}

// Returns one stamp per file in order of name, whatever order the files came in. Only files that
// are new, changed in size or time, or recorded with time -1 are opened and read.
std::vector<FileStamp> stampInputs(const std::string& directory, const std::vector<InputFile>& files,
                                   const Manifest* previous, int64_t nowNs) {
  // Names are looked up from the directory's descriptor: one path component a file instead of
  // the whole path, which is most of a stat's cost over thousands of files.
  const int root = ::open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) vorpak::raise(vorpak::ErrorKind::File, directory + ": " + std::strerror(errno));
  const FdCloser closeRoot{root};
  std::vector<const InputFile*> order;
  order.reserve(files.size());
  for (const InputFile& file : files) order.push_back(&file);
  std::sort(order.begin(), order.end(),
            [](const InputFile* a, const InputFile* b) { return a->name < b->name; });

  auto stampOne = [&](const InputFile& file) {
    struct stat info;
    const std::string name(file.name);
    // An absolute name, as the user's files have, makes the call ignore root, so both kinds of
    // input go through the same lookup.
    if (::fstatat(root, name.c_str(), &info, 0) != 0)
      vorpak::raise(vorpak::ErrorKind::File,
                    "Cannot read file `" + std::string(file.path) + "'" + vorpak::systemErrorText(errno));
    FileStamp stamp{name, static_cast<uint64_t>(info.st_size), timeNs(info.st_mtim), 0};
    const FileStamp* record = nullptr;
    if (previous) {
      // The binary search needs the recorded inputs in order of name, as the sort above left them
      // when they were written.
      const auto found =
          std::lower_bound(previous->inputs.begin(), previous->inputs.end(), stamp.name,
                           [](const FileStamp& a, const std::string& name) { return a.name < name; });
      if (found != previous->inputs.end() && found->name == stamp.name) record = &*found;
    }
    if (record && record->mtimeNs != -1 && record->size == stamp.size && record->mtimeNs == stamp.mtimeNs) {
      stamp.hash = record->hash;
    } else {
      const int fd = ::openat(root, name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        vorpak::raise(vorpak::ErrorKind::File,
                      "Cannot read file `" + std::string(file.path) + "'" + vorpak::systemErrorText(errno));
      const FdCloser closer{fd};
      stamp.hash = hashOpened(fd, std::string(file.path));
    }
    // A file modified this close to the check could change again without its time moving, so its
    // time is not recorded and the next check hashes it. With now at 1000 and a window of 100, a
    // time of 950 becomes -1 and 900 is kept. This must follow the comparison above, which needs
    // the real time.
    if (stamp.mtimeNs > nowNs - kRacyWindowNs) stamp.mtimeNs = -1;
    return stamp;
  };

  // In slices on the stage threads: a stat is mostly waiting on the kernel, and with thousands
  // of files that is most of a skipped run. A failure is raised here, for the first file (in
  // order of names) that had one, so the report does not depend on the threads.
  constexpr size_t kSlice = 512;
  // Sized beforehand so that each job writes only its own elements and no lock is needed.
  std::vector<FileStamp> stamps(order.size());
  // Rounded up so the last, partial slice counts: 1200 files give 1711 / 512 = 3 slices, the third
  // holding 176.
  const size_t slices = (order.size() + kSlice - 1) / kSlice;
  vorpak::runJobs(slices, vorpak::threadCount(), [&](size_t slice) {
    for (size_t k = slice * kSlice; k < std::min(order.size(), (slice + 1) * kSlice); ++k)
      stamps[k] = stampOne(*order[k]);
  });
  return stamps;
}

// The hash stays 0: outputs are compared by size and time, and manifestText writes no hash for
// them.
FileStamp stampOutput(const std::string& directory, const std::string& name) {
  const std::string path = joinPath(directory, name);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    vorpak::raise(vorpak::ErrorKind::File,
                  "Cannot read file `" + path + "'" + vorpak::systemErrorText(errno));
  return {name, static_cast<uint64_t>(info.st_size), timeNs(info.st_mtim), 0};
}

// Input times are left out of the comparison, so a file saved again with the same content does not
// force a build. Outputs must still have their recorded size and time, so one that was removed or
// altered does.
bool upToDate(const Manifest& previous, std::string_view version, std::string_view options,
              const std::vector<FileStamp>& inputs, const std::string& directory) {
  if (previous.version != version || previous.options != options) return false;
  // With equal counts and both lists in order of name, comparing index by index finds any file
  // added, removed or renamed.
  if (previous.outputs.empty() || previous.inputs.size() != inputs.size()) return false;
  for (size_t k = 0; k < inputs.size(); ++k)
    if (previous.inputs[k].name != inputs[k].name || previous.inputs[k].hash != inputs[k].hash ||
        previous.inputs[k].size != inputs[k].size)
      return false;
  for (const FileStamp& output : previous.outputs) {
    struct stat info;
    if (::stat(joinPath(directory, output.name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<uint64_t>(info.st_size) != output.size || timeNs(info.st_mtim) != output.mtimeNs)
      return false;
  }
  return true;
}

// Also true when a recorded -1 can now give way to a real time, which spares the next check the
// hashing.
bool stampsMoved(const Manifest& previous, const std::vector<FileStamp>& inputs) {
  for (size_t k = 0; k < inputs.size() && k < previous.inputs.size(); ++k)
    if (previous.inputs[k].mtimeNs != inputs[k].mtimeNs) return true;
  return false;
}

// The real-time clock, because the result is compared with file modification times, which count
// from the same epoch.
int64_t wallClockNs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return timeNs(now);
}

}  // namespace run
