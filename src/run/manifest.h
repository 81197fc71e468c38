// The record that lets a run with --if-changed skip its work: what the last complete run read,
// how it was asked, and what it wrote. It lives beside the outputs as <stem>.vorpak-manifest,
// written after every output file, through vorpak::OutputFile.
//
// Layout (UTF-8-agnostic text, one record a line, fields split by one space, "\n" line ends):
//
//   vorpak-manifest 1
//   version <program version>
//   options <the output-affecting arguments, each escaped, joined by spaces>
//   input <size> <mtime ns> <XXH3-64 of the content, 16 lowercase hex digits> <name>
//   output <size> <mtime ns> <file name in the output directory>
//
// Inputs come in byte order of their names (names relative to the input directory, as the
// scan gives them); outputs in the order written. Names, and each argument of the options,
// are escaped: bytes below 0x21, 0x7F and '%' become %XX (two uppercase hex digits), so no
// field holds a space or a line end. An mtime of -1 means "not trusted": the file was changed
// too recently for its time to tell a later change apart (see kRacyWindowNs), so the next
// check hashes it whatever its time says.
//
// The rule, as make and ninja have it: a file whose size and modification time (ns) match the
// record is taken as unchanged without reading it; any other is read and hashed, and only a
// different hash (or name) makes the run stale. Outputs must exist with the size and time
// recorded, so a deleted, rewritten or touched output rebuilds.
//
// Limits: a manifest that cannot be read or parsed is as good as none (the run rebuilds and
// writes a new one). Nothing here decodes an image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace run {

struct FileStamp {
  std::string name;     // input: relative to the input directory; output: file name
  uint64_t size = 0;    // bytes
  int64_t mtimeNs = 0;  // modification time, ns since the epoch; -1 not trusted
  uint64_t hash = 0;    // XXH3-64 of the content (inputs only)
};

struct Manifest {
  std::string version;
  std::string options;
  std::vector<FileStamp> inputs;   // byte order of names
  std::vector<FileStamp> outputs;  // as written
};

// A file changed less than this long before it was stamped keeps no trusted time: file
// systems keep times in coarse ticks (ext4 a jiffy, FAT 2 s), so a second change inside the
// same tick could leave size and time as they were.
inline constexpr int64_t kRacyWindowNs = 2'000'000'000;

// The manifest's file name for an output stem: "<stem>.vorpak-manifest".
std::string manifestName(std::string_view stem);

// The options field: each argument escaped, joined by single spaces.
std::string canonicalOptions(const std::vector<std::string>& arguments);

std::string manifestText(const Manifest& manifest);

// The manifest in text, or nothing when it is not one this version writes.
std::optional<Manifest> parseManifest(std::string_view text);

// The manifest at path, or nothing when it is missing, unreadable or not well-formed.
std::optional<Manifest> readManifest(const std::string& path);

// XXH3-64 of the file's content. Fails with a File error naming the file.
uint64_t hashFile(const std::string& path);

// An input as the scan found it: its name (relative to the input directory) and its path (the
// directory and the name, as it is opened and named in messages).
// Views: the strings must outlive the call.
struct InputFile {
  std::string_view name;
  std::string_view path;
};

// The stamps of the inputs found in directory, in byte order of names; each is looked up by
// its name from the directory. A file whose size and time match its
// record in previous (when given) takes the recorded hash; any other is hashed. Times within
// kRacyWindowNs of nowNs are stored as -1. Fails with a File error naming a file that cannot be
// stat'ed or read.
std::vector<FileStamp> stampInputs(const std::string& directory, const std::vector<InputFile>& files,
                                   const Manifest* previous, int64_t nowNs);

// The stamp (size, time, no hash) of an output file written into directory ("" the working one).
// Fails with a File error when it cannot be stat'ed.
FileStamp stampOutput(const std::string& directory, const std::string& name);

// Whether a run with these inputs and options may skip: the manifest's version and options are
// these, its inputs are these by name and hash, and every output it lists is in directory with
// its recorded size and time.
bool upToDate(const Manifest& previous, std::string_view version, std::string_view options,
              const std::vector<FileStamp>& inputs, const std::string& directory);

// Whether some input's size or time differs from its record (same names and hashes assumed):
// then a skipping run rewrites the manifest, so the next check need not hash those files again.
bool stampsMoved(const Manifest& previous, const std::vector<FileStamp>& inputs);

// Now, in ns since the epoch, from the real-time clock that file times come from.
int64_t wallClockNs();

}  // namespace run
