// A stdio file for the output writers: written under a temporary name and renamed into place
// only when complete, closed on every way out, and written with raw writes whose failures
// name the file, the write's size and its item type.
//
// While it is written, the file is ".<name>.tmp-XXXXXX" in the directory the final name
// resolves to (its symbolic links followed, as fopen would), created with the permissions
// fopen would give: those of the file it replaces, else 0666 less the umask. A failure, or an
// interrupt (see signals.h), removes it, so the final name holds either its earlier file,
// untouched, or nothing; never part of a file. A final name that is a device, a named pipe
// or a socket is written directly, as there is nothing to replace.
//
// Every message names the final file, never the temporary one.
//
// While an OutputSet lives, close() leaves the finished file under its temporary name, in the
// set, and the set puts all its files in place together (see OutputSet below).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorpak {

class OutputFile {
 public:
  // Fails with "Cannot open file `NAME' in mode `MODE' (OS text)", also when NAME is a
  // directory ("Is a directory") or an existing file it may not write.
  OutputFile(std::string fileName, const char* mode);
  ~OutputFile();  // closes and removes an unfinished file without a report
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // One write of count items of size bytes, flushed before and after so that nothing
  // waits in a buffer; a short write fails with "Wrote K instead of COUNT objects of type
  // TYPE to file `NAME' (OS text)", a failed flush with the bare " (OS text)".
  void writeRaw(const void* data, size_t size, size_t count, const char* typeName);
  // Fails with "Could not flush file `NAME' (OS text)".
  void flush();
  // Takes the disk space of the whole file, total bytes, before anything is written. Where the
  // system grants it, no write within it can fail for want of room, so writeRaw and flush
  // leave the bytes in the stream's buffer and close sends them out together; where it does
  // not (no room, a file system without the call, a device), every write is flushed as it is
  // made, as always, and the first that fails says so. The file must then be total bytes long.
  void reserve(uint64_t total);
  // Closes the file and puts it in place. Fails with "Could not close file `NAME' (OS text)"
  // or "Could not rename the finished file to `NAME' (OS text)".
  void close();

  std::FILE* stream() { return file_; }

 private:
  void discard();

  std::string fileName_;
  std::string target_;     // fileName_ with the symbolic links of its last part followed
  std::string temporary_;  // empty when writing to fileName_ directly or when done
  std::FILE* file_ = nullptr;
  uint64_t reserved_ = 0;  // the whole file's length, when its room is taken; else 0
};

// Fails with "Cannot write into output directory `DIR' (OS text)" (DIR "." for "", the
// working directory) when no file can be made there: a run checks this before any work, so a
// read-only file system costs nothing. Makes and removes one empty temporary directory.
void checkWritableDirectory(const std::string& directory);

// The files of one run, put in place together, so that a run that fails part way leaves
// every earlier file as it was: the picture and the data files never disagree. While a set
// lives, each OutputFile closed waits in it, finished, under its temporary name; commit()
// renames them into place in the order they were closed, and a set that goes without
// commit() removes them. An interrupt removes them too (signals.h). Only one set at a time,
// on the thread that writes the files.
//
// Limits: commit() is a row of renames within each file's directory. A rename fails only
// when the directory changes under the run (the checks at open have passed); the row then
// stops with "Could not rename the finished file to `NAME' (OS text)", the files before it
// in place and the rest removed.
class OutputSet {
 public:
  OutputSet();
  ~OutputSet();  // removes the files not put in place
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  void commit();

 private:
  friend class OutputFile;
  struct Pending {
    std::string temporary, target, fileName;
  };
  std::vector<Pending> pending_;
};

}  // namespace vorpak
