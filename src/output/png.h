// Writes the canvas as an 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/canvas.h"

struct z_stream_s;

namespace output {

// One zlib stream (deflate at the default level, streamed) of the whole buffer. A zlib failure raises an
// error named after its return code ("mem error", ...).
std::vector<uint8_t> compressPixels(std::span<const uint8_t> pixels);
// The same, for pixels nothing needs afterwards: they are given back (left empty) as soon as
// the stream is made, before it is copied out, so the picture and the stream's working copy
// are never in memory together with the result.
// progress, when given, is told after each slice of input how many of how many bytes are in.
using CompressProgress = std::function<void(size_t done, size_t total)>;
std::vector<uint8_t> compressPixels(vorpak::PixelBuffer&& pixels, const CompressProgress& progress = {});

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

// Writes a width x height RGBA page whose image data is stream (one zlib stream of its rows,
// each with its filter byte) as the PNG file fileName through OutputFile; every chunk is built,
// checksum included, before the file is opened. A failed write leaves no part of the file:
// the earlier file of that name, untouched, or none.
void savePNG(int32_t width, int32_t height, std::span<const uint8_t> stream, const std::string& fileName);

}  // namespace output
