#include "platform/outputfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/signals.h"

namespace vorpak {

namespace {

[[noreturn]] void failOpen(const std::string& fileName, const char* mode, int errnum) {
  raise(ErrorKind::File,
        "Cannot open file `" + fileName + "' in mode `" + mode + "'" + systemErrorText(errnum));
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path that opening name for writing would reach: the links of its last component
// followed, the components before them left to the system. Stops after as many hops as the
// system allows; the open that follows then fails as it would have.
std::string followLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) break;
    const std::string link(target, static_cast<size_t>(length));
    path = link.front() == '/' ? link : directoryOf(path) + link;
  }
  return path;
}

// The set that finished files wait in, if one lives (see OutputSet).
OutputSet* activeSet = nullptr;

// Renames a finished temporary file to its final name, or removes it and fails.
void putInPlace(const std::string& temporary, const std::string& target, const std::string& fileName) {
  int errnum = 0;
  {
    InterruptsHeld held;
    if (rename(temporary.c_str(), target.c_str()) != 0) {
      errnum = errno;
      unlink(temporary.c_str());
    }
    forgetTemporaryFile(temporary);
  }
  if (errnum != 0)
    raise(ErrorKind::File,
          "Could not rename the finished file to `" + fileName + "'" + systemErrorText(errnum));
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputFile::OutputFile(std::string fileName, const char* mode) : fileName_(std::move(fileName)) {
  // What is there now decides how to write. The checks come here, not at the rename, so that
  // a failure happens at open as it always did.
  struct stat info;
  const bool exists = stat(fileName_.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) failOpen(fileName_, mode, errno);
  if (exists && S_ISDIR(info.st_mode)) failOpen(fileName_, mode, EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    file_ = std::fopen(fileName_.c_str(), mode);
    if (!file_) failOpen(fileName_, mode, errno);
    return;
  }
  target_ = followLinks(fileName_);
  if (exists && access(target_.c_str(), W_OK) != 0) failOpen(fileName_, mode, errno);

  // A name near the length limit still leaves room for the temporary one's additions.
  const size_t slash = target_.rfind('/') + 1;  // 0 without a slash
  std::string pattern = target_.substr(0, slash) + "." + target_.substr(slash, 200) + ".tmp-XXXXXX";
  int fd, errnum = 0;
  {
    InterruptsHeld held;
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
      noteTemporaryFile(pattern);
    else
      errnum = errno;
  }
  if (fd < 0) failOpen(fileName_, mode, errnum);
  temporary_ = std::move(pattern);
  // mkostemp creates the file for its owner alone; give it what fopen would have. A failure
  // here only leaves the file more private, so it is no reason to stop.
  (void)fchmod(fd, exists ? info.st_mode & 0777 : 0666 & ~currentUmask());
  file_ = fdopen(fd, mode);
  if (!file_) {
    errnum = errno;
    ::close(fd);
    discard();
    failOpen(fileName_, mode, errnum);
  }
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
  discard();
}

void OutputFile::discard() {
  if (temporary_.empty()) return;
  InterruptsHeld held;
  unlink(temporary_.c_str());
  forgetTemporaryFile(temporary_);
  temporary_.clear();
}

void OutputFile::writeRaw(const void* data, size_t size, size_t count, const char* typeName) {
  // On this platform files have no text mode, so a raw write needs no mode switch; the
  // flushes keep each write's failure attached to that write.
  if (!reserved_ && std::fflush(file_) != 0) raise(ErrorKind::File, systemErrorText(errno));
  const size_t stored = std::fwrite(data, size, count, file_);
  if (stored != count)
    raise(ErrorKind::File, "Wrote " + std::to_string(stored) + " instead of " + std::to_string(count) +
                               " objects of type " + typeName + " to file `" + fileName_ + "'" +
                               systemErrorText(errno));
  if (!reserved_ && std::fflush(file_) != 0) raise(ErrorKind::File, systemErrorText(errno));
}

void OutputFile::flush() {
  if (!reserved_ && std::fflush(file_) != 0)
    raise(ErrorKind::File, "Could not flush file `" + fileName_ + "'" + systemErrorText(errno));
}

void OutputFile::close() {
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    const int errnum = errno;
    discard();
    raise(ErrorKind::File, "Could not close file `" + fileName_ + "'" + systemErrorText(errnum));
  }
  if (temporary_.empty()) return;
  if (activeSet) {
    // Finished, and waiting for the rest of its set; the set now owns the temporary file.
    activeSet->pending_.push_back({std::move(temporary_), std::move(target_), std::move(fileName_)});
    temporary_.clear();
    return;
  }
  const std::string temporary = std::move(temporary_);
  temporary_.clear();
  putInPlace(temporary, target_, fileName_);
}

void checkWritableDirectory(const std::string& directory) {
  const std::string shown = directory.empty() ? "." : directory;
  // A directory needs the same rights as a file and opens nothing.
  std::string pattern = shown + (shown.back() == '/' ? "" : "/") + ".vorpak.tmp-XXXXXX";
  int errnum = 0;
  {
    InterruptsHeld held;
    if (mkdtemp(pattern.data()))
      rmdir(pattern.c_str());
    else
      errnum = errno;
  }
  if (errnum != 0)
    raise(ErrorKind::File, "Cannot write into output directory `" + shown + "'" + systemErrorText(errnum));
}

OutputSet::OutputSet() {
  enforce(activeSet == nullptr);  // sets do not nest
  activeSet = this;
}

OutputSet::~OutputSet() {
  if (activeSet == this) activeSet = nullptr;
  InterruptsHeld held;
  for (const Pending& file : pending_) {
    unlink(file.temporary.c_str());
    forgetTemporaryFile(file.temporary);
  }
}

void OutputSet::commit() {
  activeSet = nullptr;
  std::vector<Pending> files = std::move(pending_);
  pending_.clear();
  for (size_t k = 0; k < files.size(); ++k) {
    try {
      putInPlace(files[k].temporary, files[k].target, files[k].fileName);
    } catch (...) {
      pending_.assign(files.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                      files.end());  // removed by ~OutputSet
      throw;
    }
  }
}

void OutputFile::reserve(uint64_t total) {
  enforce(file_ && reserved_ == 0 && std::ftell(file_) == 0);
  // The room is taken past the end (the size stays 0 until written), so a file that is no
  // regular file, or a system without the call, simply says no.
  if (total > 0 && total <= static_cast<uint64_t>(INT64_MAX) &&
      fallocate(fileno(file_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(total)) == 0)
    reserved_ = total;
}

}  // namespace vorpak
