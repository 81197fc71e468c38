/*
 * Turns a failure into an Error that carries its own call stack, and an Error into the text of a
 * report. Constructing an Error records the stack at once, so the trace survives the unwinding
 * that follows the throw in raise. formatReport later only joins what the Error already holds,
 * while currentError converts whatever exception is in flight to the same type, so one report
 * format serves them all.
 */
#include "platform/error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vorpak {

const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Enforcement: return "EnforcementError";
    case ErrorKind::Argument: return "ArgumentError";
    case ErrorKind::Conversion: return "ConversionError";
    case ErrorKind::File: return "FileError";
    case ErrorKind::Image: return "ImageError";
    case ErrorKind::Zlib: return "ZlibError";
    case ErrorKind::Limit: return "LimitError";
    case ErrorKind::Memory: return "OutOfMemoryError";
    case ErrorKind::Unexpected: return "UnexpectedError";
  }
  // Reached only by a value outside the enumerators; with no default label, a compiler can warn
  // when a new kind lacks its case.
  return "Error";
}

namespace {

// backtrace_symbols gives "binary(mangled+0x1f) [0x...]"; show the demangled name where there is one.
std::string demangleFrame(const char* symbol) {
  std::string line = symbol;
  const auto open = line.find('(');
  const auto plus = line.find('+', open);
  // A frame without a symbol name, such as "prog(+0x1f) [0x...]", has the plus right after the
  // parenthesis and is returned as it came.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  const std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  // Given no buffer, __cxa_demangle allocates the result with malloc, so it must go back through
  // free. A name that is not a mangled C++ one, such as "main", sets a nonzero status and the line
  // stays unchanged.
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !plain) return line;
  return line.substr(0, open + 1) + plain.get() + line.substr(plus);
}

std::vector<std::string> captureTrace() {
  // A deeper stack loses its outermost calls, not the ones nearest the failure.
  void* frames[64];
  const int count = backtrace(frames, 64);
  std::vector<std::string> lines;
  // backtrace_symbols returns one malloc block holding both the pointers and their strings, so a
  // single free releases everything.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  if (!symbols) return lines;
  // Frame 0 is captureTrace and frame 1 the Error constructor: not where the failure is.
  for (int i = 2; i < count; ++i) lines.push_back(demangleFrame(symbols.get()[i]));
  return lines;
}

std::string relativeToProject(const char* path) {
  std::string text = path;
#ifdef VORPAK_SOURCE_DIR
  const std::string root = VORPAK_SOURCE_DIR;
  if (text.compare(0, root.size(), root) == 0) text.erase(0, root.size());
#endif
  // A compiler cache that rewrites paths relative to the build folder (ccache's base_dir)
  // leaves "../src/..."; the build folder lies in the project, so what follows is the same.
  while (text.compare(0, 3, "../") == 0) text.erase(0, 3);
  return text;
}

}  // namespace

Error::Error(ErrorKind kind, std::string message, std::source_location location)
    : kind(kind), message(std::move(message)), location(location), trace(captureTrace()) {}

void raise(ErrorKind kind, std::string message, std::source_location location) {
  throw Error(kind, std::move(message), location);
}

std::string systemErrorText(int errnum) { return std::string(" (") + std::strerror(errnum) + ")"; }

std::string formatReport(const Error& error) {
  const std::string dashes(16, '-');
  std::string report = kindName(error.kind);
  report.append("@").append(relativeToProject(error.location.file_name()));
  report.append("(").append(std::to_string(error.location.line())).append(")");
  if (!error.message.empty()) report.append(": ").append(error.message);
  report.append("\n").append(dashes).append("\n");
  for (const auto& line : error.trace) report.append(line).append("\n");
  report.append(dashes).append("\n");
  return report;
}

Error currentError() {
  try {
    // Rethrows the exception being handled to sort it by type; with none in flight this would call
    // std::terminate. Error and bad_alloc both derive from std::exception, so their handlers must
    // come before the general one.
    throw;
  } catch (const Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    // The location and trace of an Error built here describe this function and its callers, as the
    // original throw point is no longer known.
    return Error(ErrorKind::Memory, "Out of memory", std::source_location::current());
  } catch (const std::exception& e) {
    return Error(ErrorKind::Unexpected, e.what(), std::source_location::current());
  } catch (...) {
    return Error(ErrorKind::Unexpected, "Unknown failure", std::source_location::current());
  }
}

}  // namespace vorpak
