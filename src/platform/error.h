// platform: what every other folder may use and which uses no other folder: the one error type
// and its raise helpers (this header), interrupt handling (signals.h), the one way to run work on
// threads (threads.h), the one stderr capture (stderr_capture.h), checked 32-bit arithmetic
// (checked.h), byte layouts (bytes.h), the version (version.h), the inotify directory watch
// (watch.h) and the one way every output file reaches the disk (outputfile.h: OutputFile and
// the set of files put in place together, OutputSet).
//
// The one error type of the program. Every failure is raised as an Error and only
// the top level catches it, to print the report and end with status 1.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <vector>

namespace vorpak {

enum class ErrorKind {
  Enforcement,  // a check failed
  Argument,     // the command line is wrong
  Conversion,   // a number on the command line is not one
  File,         // the operating system refused a file operation
  Image,        // an input image could not be decoded
  Zlib,         // compression failed
  Limit,        // the input leaves the sizes the program can represent
  Memory,       // an allocation failed
  Unexpected,   // an exception from the standard library that no check foresaw
};

const char* kindName(ErrorKind kind);

struct Error : std::exception {
  ErrorKind kind;
  std::string message;
  std::source_location location;
  std::vector<std::string> trace;  // call stack at the point of raising, innermost first

  Error(ErrorKind kind, std::string message, std::source_location location);
  const char* what() const noexcept override { return message.c_str(); }
};

[[noreturn]] void raise(ErrorKind kind, std::string message,
                        std::source_location location = std::source_location::current());

// A check without a message of its own reports "Enforcement failed".
inline void enforce(bool condition, std::source_location location = std::source_location::current()) {
  if (!condition) raise(ErrorKind::Enforcement, "Enforcement failed", location);
}

// " (" + strerror(errno) + ")": the tail of every file failure message.
std::string systemErrorText(int errnum);

// The report the top level writes to standard error:
//   Kind@file(line): message
//   ----------------
//   trace lines
//   ----------------
std::string formatReport(const Error& error);

// The exception being handled, as the program's error: itself when it is one, "Out of memory"
// for an allocation failure, an Unexpected error with its text for any other. For the top
// levels (main, a watch's rebuild), inside a catch.
Error currentError();

}  // namespace vorpak
