// The plain picture's zlib stream, and the writer of PNG files (pngfile.h builds them).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/canvas.h"
#include "output/encoded.h"

struct z_stream_s;

namespace output {

// One zlib stream (deflate, default level) of the whole buffer. A zlib failure raises an
// error named after its return code ("mem error", ...).
std::vector<uint8_t> compressPixels(std::span<const uint8_t> pixels);
// The same, for pixels nothing needs afterwards: they are given back (left empty) as soon as
// the stream is made, before it is copied out, so the picture and the stream's working copy
// are never in memory together with the result.
// progress, when given, is told after each slice of input how many of how many bytes are in.
std::vector<uint8_t> compressPixels(vorpak::PixelBuffer&& pixels, const EncodeProgress& progress = {});

// A zlib stream (default level) of an input of known length handed over in pieces, in order:
// deflate without flushes makes the same bytes however its input is cut, so the stream is
// compressPixels' of the pieces joined. The last byte fed finishes it. The output's room is
// taken once, for deflate's worst case, and used a slice at a time: the pages zlib never reaches
// cost nothing. One thread at a time; a zlib failure raises as compressPixels does.
class ZlibStream {
 public:
  explicit ZlibStream(size_t total);
  ~ZlibStream();
  ZlibStream(ZlibStream&&) noexcept;
  ZlibStream& operator=(ZlibStream&&) = delete;

  void feed(std::span<const uint8_t> piece);
  size_t fed() const { return fed_; }
  // The finished stream's bytes, handed over (the stream is then spent).
  std::vector<uint8_t> take();

 private:
  size_t total_ = 0, fed_ = 0;
  std::vector<uint8_t> out_;  // reserved for the worst case, so it never moves while zlib writes
  std::unique_ptr<z_stream_s> z_;
};

// The message for a zlib return code.
const char* zlibErrorName(int code);

// Writes a whole PNG file (pngFileBytes') as fileName through OutputFile, field by field: each
// byte field one write, each number one 4-byte write, each chunk's data one write, so a failure
// names the size of the write that failed. A failed write leaves no part of the file: the
// earlier file of that name, untouched, or none.
void savePngFile(const std::vector<uint8_t>& file, const std::string& fileName);

}  // namespace output
