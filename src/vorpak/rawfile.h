// A stdio file for the output writers: closed on every way out, and written with raw
// writes whose failures name the file, the write's size and its item type.
#pragma once

#include <cstdio>
#include <string>

namespace vorpak {

class OutputFile {
 public:
  // Fails with "Cannot open file `NAME' in mode `MODE' (OS text)".
  OutputFile(std::string fileName, const char* mode);
  ~OutputFile();  // closes without a report: only reached when an error is already passing
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // One write of count items of size bytes, flushed before and after so that nothing
  // waits in a buffer; a short write fails with "Wrote K instead of COUNT objects of type
  // TYPE to file `NAME' (OS text)", a failed flush with the bare " (OS text)".
  void writeRaw(const void* data, size_t size, size_t count, const char* typeName);
  // Fails with "Could not flush file `NAME' (OS text)".
  void flush();
  // Fails with "Could not close file `NAME' (OS text)".
  void close();

  std::FILE* stream() { return file_; }

 private:
  std::string fileName_;
  std::FILE* file_;
};

}  // namespace vorpak
