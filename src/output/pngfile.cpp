/*
 * Builds a complete PNG in memory and measures the image data inside one. pngFileBytes checks the
 * header and palette, then appends the chunks in the order PNG asks for, each framed by
 * appendChunk with its length, type and CRC. pngImageDataSize walks the same framing back, going
 * from length to length without checking the CRCs.
 */
#include "output/pngfile.h"

#include <zlib.h>

#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"

namespace output {

namespace {

constexpr size_t kChunkLimit = size_t{1} << 31;  // PNG chunk lengths stay below 2^31

void appendChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
  if (size >= kChunkLimit)
    vorpak::raise(vorpak::ErrorKind::Limit,
                  std::string("PNG chunk ") + type + " of " + std::to_string(size) + " bytes is too large");
  const vorpak::Be32 length = vorpak::bigEndian(static_cast<uint32_t>(size));
  out.insert(out.end(), length.begin(), length.end());
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  // The sum starts at the type and leaves the length out; a size below 2^31 plus those 4 bytes
  // still fits uInt, so the cast loses nothing.
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  const vorpak::Be32 sum = vorpak::bigEndian(static_cast<uint32_t>(crc));
  out.insert(out.end(), sum.begin(), sum.end());
}

}  // namespace

std::vector<uint8_t> pngFileBytes(const PngHeader& header, const std::vector<PaletteColour>& palette,
                                  const std::vector<uint8_t>& idat) {
  vorpak::enforce(header.width >= 1 && header.width < kChunkLimit && header.height >= 1 &&
                  header.height < kChunkLimit);
  const bool indexed = header.colourType == 3;
  vorpak::enforce(indexed ? !palette.empty() && palette.size() <= 256 : palette.empty());
  std::vector<uint8_t> out(vorpak::kPngSignature, vorpak::kPngSignature + sizeof vorpak::kPngSignature);
  out.reserve(idat.size() + 64 + 4 * palette.size());
  const vorpak::Be32 w = vorpak::bigEndian(header.width), h = vorpak::bigEndian(header.height);
  const uint8_t ihdr[13] = {w[0], w[1], w[2], w[3], h[0], h[1], h[2], h[3], 8, header.colourType, 0, 0, 0};
  appendChunk(out, "IHDR", ihdr, sizeof ihdr);
  if (indexed) {
    std::vector<uint8_t> plte, trns;
    size_t translucent = 0;  // colours up to the last one that is not opaque
    for (size_t i = 0; i < palette.size(); ++i) {
      plte.insert(plte.end(), palette[i].begin(), palette[i].begin() + 3);
      trns.push_back(palette[i][3]);
      // Alphas 0, 255, 128, 255 leave this at 3: the opaque colour in between stays, since tRNS
      // entries are matched to colours by position, and readers take the entries cut off the end
      // as opaque.
      if (palette[i][3] != 255) translucent = i + 1;
    }
    appendChunk(out, "PLTE", plte.data(), plte.size());
    if (translucent > 0) appendChunk(out, "tRNS", trns.data(), translucent);
  }
  appendChunk(out, "IDAT", idat.data(), idat.size());
  appendChunk(out, "IEND", nullptr, 0);
  return out;
}

size_t pngImageDataSize(const std::vector<uint8_t>& file) {
  size_t total = 0;
  // A chunk without data takes 12 bytes (length, type, CRC), so a shorter tail ends the walk
  // before its fields are read. An IDAT of 100 bytes moves at on by 112.
  for (size_t at = sizeof vorpak::kPngSignature; at + 12 <= file.size();) {
    const size_t length =
        size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) total += length;
    at += 12 + length;
  }
  return total;
}

}  // namespace output
