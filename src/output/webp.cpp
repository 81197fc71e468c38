/*
 * Encodes a page of RGBA rows with libwebp into a file held in memory. The settings go into a
 * config, the rows are imported into libwebp's own picture, and the encoder writes through a
 * growing memory buffer that is then copied into the result. A lossy file is decoded again to
 * measure its error against the rows. Each large buffer is released as soon as the next step can
 * do without it.
 */
#include "output/webp.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <memory>
#include <new>

#include "output/palette.h"
#include "platform/error.h"

namespace output {

namespace {

const char* encodingError(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
    default: return "encoder error";
  }
}

}  // namespace

EncodedPicture encodeWebp(const ScanRows& rows, const WebpSettings& settings, const std::string& name,
                          const EncodeProgress& progress) {
  vorpak::enforce(rows.pixelBytes == 4 && rows.rowBytes % 4 == 0);
  const size_t width = rows.rowBytes / 4;
  // Tested before the sides are narrowed to int below; the width comes from the row's bytes, so
  // 4096 bytes are 1024 pixels.
  if (width > kWebpMaxSide || rows.rows > kWebpMaxSide)
    vorpak::raise(vorpak::ErrorKind::Limit,
                  name + " is " + std::to_string(width) + " x " + std::to_string(rows.rows) +
                      " pixels, and a WebP picture is at most " + std::to_string(kWebpMaxSide) +
                      " a side; use --max-size " + std::to_string(kWebpMaxSide) + " or less");
  WebPConfig config;
  if (!WebPConfigInit(&config))
    vorpak::raise(vorpak::ErrorKind::Enforcement, "libwebp does not match its headers");
  config.lossless = settings.lossless ? 1 : 0;
  config.quality = settings.quality;
  config.thread_level = settings.threads > 1 ? 1 : 0;
  config.exact = settings.exact ? 1 : 0;
  vorpak::enforce(WebPValidateConfig(&config) != 0);

  WebPPicture picture;
  if (!WebPPictureInit(&picture))
    vorpak::raise(vorpak::ErrorKind::Enforcement, "libwebp does not match its headers");
  // The struct itself lives on the stack; this owner frees the buffers libwebp hangs on it, also
  // when a later step throws.
  std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> pictureOwner(&picture, &WebPPictureFree);
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(rows.rows);
  // Lossless coding works from ARGB and lossy from YUV, so this has to be set before the import,
  // which converts the rows into the chosen form.
  picture.use_argb = settings.lossless ? 1 : 0;
  if (!WebPPictureImportRGBA(&picture, rows.data, static_cast<int>(rows.stride))) throw std::bad_alloc();

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> writerOwner(&writer,
                                                                                  &WebPMemoryWriterClear);
  picture.writer = WebPMemoryWrite;
  if (progress) {
    picture.user_data = const_cast<EncodeProgress*>(&progress);
    // libwebp takes a plain function pointer, so the lambda captures nothing and finds progress
    // through user_data; returning 0 would abort the encoding.
    picture.progress_hook = [](int percent, const WebPPicture* at) {
      (*static_cast<const EncodeProgress*>(at->user_data))(static_cast<size_t>(percent), 100);
      return 1;  // go on
    };
  }
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) {
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
        picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
      throw std::bad_alloc();
    vorpak::raise(vorpak::ErrorKind::Zlib,
                  "WebP encoding of " + name + " failed: " + encodingError(picture.error_code));
  }
  // The picture's pixels go before the file is copied out, so the two copies of the file never sit
  // in memory beside them.
  pictureOwner.reset();

  EncodedPicture page;
  page.file.assign(writer.mem, writer.mem + writer.size);
  writerOwner.reset();
  if (!settings.lossless) {
    int w = 0, h = 0;
    // The decoder allocates this buffer itself, so WebPFree must release it. Its rows are packed
    // without padding, which is why 4 * width serves below as both row length and stride.
    std::unique_ptr<uint8_t, decltype(&WebPFree)> decoded(
        WebPDecodeRGBA(page.file.data(), page.file.size(), &w, &h), &WebPFree);
    if (!decoded || static_cast<size_t>(w) != width || static_cast<size_t>(h) != rows.rows)
      vorpak::raise(vorpak::ErrorKind::Zlib, "the WebP file made of " + name + " does not decode");
    page.psnr = premultipliedPsnr(rows, {decoded.get(), 4 * width, 4 * width, rows.rows, 4});
  }
  return page;
}

}  // namespace output
