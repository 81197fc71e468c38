#include "output/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/outputfile.h"

namespace output {

namespace {

// Enough for deflate's worst case on any input of m bytes, so its calls always finish.
size_t worstCaseStream(size_t m) { return m + ((m + 1023) >> 10) + 12; }

}  // namespace

ZlibStream::ZlibStream(size_t total) : total_(total) {
  // Room for the worst case, taken once so the bytes never move; it is used a slice at a time,
  // so only the pages the stream reaches are ever touched, and the stream is handed over as it
  // stands, without a copy.
  out_.reserve(worstCaseStream(total));
  z_ = std::make_unique<z_stream>();
  const int code = deflateInit(z_.get(), Z_DEFAULT_COMPRESSION);
  if (code != Z_OK) {
    z_.reset();
    vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
  }
}

ZlibStream::ZlibStream(ZlibStream&&) noexcept = default;

ZlibStream::~ZlibStream() {
  if (z_) deflateEnd(z_.get());
}

void ZlibStream::feed(std::span<const uint8_t> piece) {
  vorpak::enforce(piece.size() <= total_ - fed_);
  // zlib counts in uInt: a piece of 4 GiB or more goes in parts.
  constexpr size_t kMost = static_cast<uInt>(-1);
  size_t at = 0;
  do {
    const size_t part = std::min(piece.size() - at, kMost);
    z_->next_in = const_cast<Bytef*>(piece.data() + at);
    z_->avail_in = static_cast<uInt>(part);
    at += part;
    fed_ += part;
    const int flush = fed_ == total_ ? Z_FINISH : Z_NO_FLUSH;
    int code;
    do {
      if (z_->avail_out == 0) {
        constexpr size_t kSlice = size_t{1} << 20;
        const size_t used = out_.size();
        out_.resize(used + std::min(out_.capacity() - used, kSlice));  // within the room: never moves
        z_->next_out = out_.data() + used;
        z_->avail_out = static_cast<uInt>(out_.size() - used);
      }
      code = deflate(z_.get(), flush);
    } while (code == Z_OK && (flush == Z_FINISH || z_->avail_in > 0));
    if (flush == Z_FINISH ? code != Z_STREAM_END : code != Z_OK)
      vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
  } while (at < piece.size());
}

std::vector<uint8_t> ZlibStream::take() {
  vorpak::enforce(fed_ == total_);
  out_.resize(static_cast<size_t>(z_->next_out - out_.data()));
  return std::move(out_);
}

namespace {

// The input handed over in slices so that progress can be told between them.
ZlibStream deflateAll(std::span<const uint8_t> pixels, const EncodeProgress& progress) {
  ZlibStream stream(pixels.size());
  constexpr size_t kSlice = size_t{1} << 20;
  size_t done = 0;
  do {
    const size_t slice = std::min(pixels.size() - done, kSlice);
    stream.feed(pixels.subspan(done, slice));
    done += slice;
    if (progress) progress(done, pixels.size());
  } while (done < pixels.size());
  return stream;
}

}  // namespace

std::vector<uint8_t> compressPixels(std::span<const uint8_t> pixels) { return deflateAll(pixels, {}).take(); }

std::vector<uint8_t> compressPixels(vorpak::PixelBuffer&& pixels, const EncodeProgress& progress) {
  ZlibStream stream = deflateAll(pixels, progress);
  pixels = vorpak::PixelBuffer();
  return stream.take();
}

const char* zlibErrorName(int code) {
  switch (code) {
    case Z_STREAM_END: return "stream end";
    case Z_NEED_DICT: return "need dict";
    case Z_ERRNO: return "errno";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "mem error";
    case Z_BUF_ERROR: return "buf error";
    case Z_VERSION_ERROR: return "version error";
    default: return "unknown error";
  }
}

namespace {

// Byte fields go out a byte per write, numbers as one 4-byte write, as the failure
// messages name the size of the write that failed.
void writeBytes(vorpak::OutputFile& file, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) file.writeRaw(bytes + i, 1, 1, "ubyte");
}
void writeNumber(vorpak::OutputFile& file, const uint8_t* number) { file.writeRaw(number, 1, 4, "ubyte"); }

uint32_t numberAt(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

}  // namespace

void savePngFile(const std::vector<uint8_t>& bytes, const std::string& fileName) {
  constexpr size_t kSignature = sizeof vorpak::kPngSignature;
  vorpak::enforce(bytes.size() >= kSignature &&
                  std::equal(bytes.begin(), bytes.begin() + kSignature, vorpak::kPngSignature));
  vorpak::OutputFile file(fileName, "w");
  // Where the room is granted the writes below wait in the buffer and go out together at close;
  // where it is not, each is flushed and a failure names its size, as always.
  file.reserve(bytes.size());
  writeBytes(file, bytes.data(), kSignature);
  // Each chunk: length, type, data (IHDR's as its fields), CRC.
  for (size_t at = kSignature; at < bytes.size();) {
    vorpak::enforce(bytes.size() - at >= 12);
    const size_t length = numberAt(bytes.data() + at);
    vorpak::enforce(bytes.size() - at - 12 >= length);
    const uint8_t* type = bytes.data() + at + 4;
    const uint8_t* data = type + 4;
    writeNumber(file, bytes.data() + at);
    writeBytes(file, type, 4);
    if (std::equal(type, type + 4, "IHDR") && length == 13) {
      writeNumber(file, data);
      writeNumber(file, data + 4);
      writeBytes(file, data + 8, 5);
    } else if (length > 0) {
      file.writeRaw(data, 1, length, "ubyte");
    }
    writeNumber(file, data + length);
    at += 12 + length;
  }
  file.close();
}

}  // namespace output
