#include "output/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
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
ZlibStream deflateAll(std::span<const uint8_t> pixels, const CompressProgress& progress) {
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

std::vector<uint8_t> compressPixels(vorpak::PixelBuffer&& pixels, const CompressProgress& progress) {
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

// The IHDR payload, 13 bytes: width, height, bit depth 8, colour type 6 (RGBA),
// compression 0, filter 0, interlace 0.
struct ImageHeader {
  vorpak::Be32 width;
  vorpak::Be32 height;
  uint8_t bitDepth = 8;
  uint8_t colorType = 6;
  uint8_t compressionMethod = 0;
  uint8_t filterMethod = 0;
  uint8_t interlaceMethod = 0;

  std::array<uint8_t, 13> bytes() const {
    return {width[0],  width[1], width[2],  width[3],          height[0],    height[1],      height[2],
            height[3], bitDepth, colorType, compressionMethod, filterMethod, interlaceMethod};
  }
};

// A chunk complete with its checksum: CRC-32 over the type and then the data, exactly as
// they stand in the file. The data is referred to, not copied.
struct Chunk {
  vorpak::Be32 length;
  std::array<uint8_t, 4> type;
  const uint8_t* data;
  size_t size;
  vorpak::Be32 crc;
};

Chunk makeChunk(const char (&type)[5], const uint8_t* data, size_t size) {
  Chunk chunk{vorpak::bigEndian(static_cast<uint32_t>(size)),
              {uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])},
              data,
              size,
              {}};
  uLong crc = crc32(0, chunk.type.data(), 4);
  // crc32 takes at most 4 GiB at a time.
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min<size_t>(size - done, 1u << 30);
    crc = crc32(crc, data + done, static_cast<uInt>(piece));
    done += piece;
  }
  chunk.crc = vorpak::bigEndian(static_cast<uint32_t>(crc));
  return chunk;
}

// Byte fields go out a byte per write, numbers as one 4-byte write, as the failure
// messages name the size of the write that failed.
void writeBytes(vorpak::OutputFile& file, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) file.writeRaw(bytes + i, 1, 1, "ubyte");
}
void writeNumber(vorpak::OutputFile& file, const vorpak::Be32& number) {
  file.writeRaw(number.data(), 1, 4, "ubyte");
}

void writeChunk(vorpak::OutputFile& file, const Chunk& chunk, const ImageHeader* header) {
  writeNumber(file, chunk.length);
  writeBytes(file, chunk.type.data(), 4);
  if (header) {
    writeNumber(file, header->width);
    writeNumber(file, header->height);
    writeBytes(file, &header->bitDepth, 1);
    writeBytes(file, &header->colorType, 1);
    writeBytes(file, &header->compressionMethod, 1);
    writeBytes(file, &header->filterMethod, 1);
    writeBytes(file, &header->interlaceMethod, 1);
  } else if (chunk.size > 0) {
    file.writeRaw(chunk.data, 1, chunk.size, "ubyte");
  }
  writeNumber(file, chunk.crc);
}

}  // namespace

void savePNG(int32_t width, int32_t height, std::span<const uint8_t> stream, const std::string& fileName) {
  ImageHeader header;
  header.width = vorpak::bigEndian(static_cast<uint32_t>(width));
  header.height = vorpak::bigEndian(static_cast<uint32_t>(height));
  const auto headerBytes = header.bytes();
  const Chunk ihdr = makeChunk("IHDR", headerBytes.data(), headerBytes.size());
  const Chunk idat = makeChunk("IDAT", stream.data(), stream.size());
  const Chunk iend = makeChunk("IEND", nullptr, 0);

  vorpak::OutputFile file(fileName, "w");
  writeBytes(file, vorpak::kPngSignature, sizeof vorpak::kPngSignature);
  writeChunk(file, ihdr, &header);
  writeChunk(file, idat, nullptr);
  writeChunk(file, iend, nullptr);
  file.close();
}

}  // namespace output
