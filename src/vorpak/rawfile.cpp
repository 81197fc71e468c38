#include "vorpak/rawfile.h"

#include <cerrno>

#include "vorpak/error.h"

namespace vorpak {

OutputFile::OutputFile(std::string fileName, const char* mode)
    : fileName_(std::move(fileName)), file_(std::fopen(fileName_.c_str(), mode)) {
  if (!file_)
    raise(ErrorKind::File,
          "Cannot open file `" + fileName_ + "' in mode `" + mode + "'" + systemErrorText(errno));
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

void OutputFile::writeRaw(const void* data, size_t size, size_t count, const char* typeName) {
  // On this platform files have no text mode, so a raw write needs no mode switch; the
  // flushes keep each write's failure attached to that write.
  if (std::fflush(file_) != 0) raise(ErrorKind::File, systemErrorText(errno));
  const size_t stored = std::fwrite(data, size, count, file_);
  if (stored != count)
    raise(ErrorKind::File, "Wrote " + std::to_string(stored) + " instead of " + std::to_string(count) +
                               " objects of type " + typeName + " to file `" + fileName_ + "'" +
                               systemErrorText(errno));
  if (std::fflush(file_) != 0) raise(ErrorKind::File, systemErrorText(errno));
}

void OutputFile::flush() {
  if (std::fflush(file_) != 0)
    raise(ErrorKind::File, "Could not flush file `" + fileName_ + "'" + systemErrorText(errno));
}

void OutputFile::close() {
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0)
    raise(ErrorKind::File, "Could not close file `" + fileName_ + "'" + systemErrorText(errno));
}

}  // namespace vorpak
