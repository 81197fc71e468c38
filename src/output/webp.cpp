/*
 * Turns rows of RGBA pixels into an in-memory WebP file by calling libwebp through function
 * objects that are bound late. The page passes through a chain of buffers: the caller's rows are
 * imported into a WebPPicture, encoded into a growing memory writer, then copied into the returned
 * page. Each libwebp buffer has an owner that frees it on every exit, and is released early once
 * the next stage no longer needs it. A lossy result is decoded again and compared with the source
 * rows to get its psnr.
 */
#include "output/webp.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <memory>
#include <new>

#include "output/palette.h"
#include "platform/error.h"
#include "platform/library.h"

namespace output {

namespace {

// libwebp, opened the first time a page is encoded (platform/library.h). WebPConfigInit and
// WebPPictureInit are the header's inline calls of the two ...Internal functions.
constinit const vorpak::LateLibrary kWebp{"libwebp.so.7", "libwebp7", "--image-format webp"};
// Taking the type from the header's own declaration keeps each call checked against libwebp's
// prototype. The objects bear the library's names, so unqualified calls in this namespace find
// them before the global functions.
template <typename F>
using Late = const vorpak::LateFunction<F>;
constinit Late<decltype(::WebPConfigInitInternal)> WebPConfigInitInternal{kWebp, "WebPConfigInitInternal"};
constinit Late<decltype(::WebPValidateConfig)> WebPValidateConfig{kWebp, "WebPValidateConfig"};
constinit Late<decltype(::WebPPictureInitInternal)> WebPPictureInitInternal{kWebp, "WebPPictureInitInternal"};
constinit Late<decltype(::WebPPictureImportRGBA)> WebPPictureImportRGBA{kWebp, "WebPPictureImportRGBA"};
constinit Late<decltype(::WebPPictureFree)> WebPPictureFree{kWebp, "WebPPictureFree"};
constinit Late<decltype(::WebPMemoryWriterInit)> WebPMemoryWriterInit{kWebp, "WebPMemoryWriterInit"};
constinit Late<decltype(::WebPMemoryWrite)> WebPMemoryWrite{kWebp, "WebPMemoryWrite"};
constinit Late<decltype(::WebPMemoryWriterClear)> WebPMemoryWriterClear{kWebp, "WebPMemoryWriterClear"};
constinit Late<decltype(::WebPEncode)> WebPEncode{kWebp, "WebPEncode"};
constinit Late<decltype(::WebPDecodeRGBA)> WebPDecodeRGBA{kWebp, "WebPDecodeRGBA"};
constinit Late<decltype(::WebPFree)> WebPFree{kWebp, "WebPFree"};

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
  // A row of 65532 bytes is 16383 pixels and passes the check below; 65536 bytes is 16384 and
  // raises. The check comes before the casts to int further down.
  const size_t width = rows.rowBytes / 4;
  if (width > kWebpMaxSide || rows.rows > kWebpMaxSide)
    vorpak::raise(vorpak::ErrorKind::Limit,
                  name + " is " + std::to_string(width) + " x " + std::to_string(rows.rows) +
                      " pixels, and a WebP picture is at most " + std::to_string(kWebpMaxSide) +
                      " a side; use --max-size " + std::to_string(kWebpMaxSide) + " or less");
  WebPConfig config;
  // The 75 here is only a starting value, replaced by settings.quality below.
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.f, WEBP_ENCODER_ABI_VERSION))
    vorpak::raise(vorpak::ErrorKind::Enforcement, "libwebp does not match its headers");
  config.lossless = settings.lossless ? 1 : 0;
  config.quality = settings.quality;
  config.thread_level = settings.threads > 1 ? 1 : 0;
  config.exact = settings.exact ? 1 : 0;
  vorpak::enforce(WebPValidateConfig(&config) != 0);

  WebPPicture picture;
  if (!WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION))
    vorpak::raise(vorpak::ErrorKind::Enforcement, "libwebp does not match its headers");
  // The picture itself is on the stack; WebPPictureFree releases only the pixel memory that
  // libwebp attached to it.
  std::unique_ptr<WebPPicture, vorpak::LateDeleter<WebPPictureFree>> pictureOwner(&picture);
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(rows.rows);
  // Must be set before the import, which reads it to choose between ARGB pixels and YUV planes.
  picture.use_argb = settings.lossless ? 1 : 0;
  if (!WebPPictureImportRGBA(&picture, rows.data, static_cast<int>(rows.stride))) throw std::bad_alloc();

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, vorpak::LateDeleter<WebPMemoryWriterClear>> writerOwner(&writer);
  picture.writer = WebPMemoryWrite.address();
  if (progress) {
    // The hook is a plain function pointer and can capture nothing, so the callback travels
    // through user_data. WebPEncode returns before the reference to progress can end.
    picture.user_data = const_cast<EncodeProgress*>(&progress);
    picture.progress_hook = [](int percent, const WebPPicture* at) {
      (*static_cast<const EncodeProgress*>(at->user_data))(static_cast<size_t>(percent), 100);
      // Returning 0 would make libwebp abort the encoding.
      return 1;  // go on
    };
  }
  // WebPMemoryWrite finds its buffer through this pointer.
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) {
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
        picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
      throw std::bad_alloc();
    vorpak::raise(vorpak::ErrorKind::Zlib,
                  "WebP encoding of " + name + " failed: " + encodingError(picture.error_code));
  }
  // Freed before the copy below, so the imported pixels don't add to its memory or the decoder's.
  pictureOwner.reset();

  EncodedPicture page;
  page.file.assign(writer.mem, writer.mem + writer.size);
  // Only after the copy, since this frees writer.mem.
  writerOwner.reset();
  if (!settings.lossless) {
    int w = 0, h = 0;
    std::unique_ptr<uint8_t, vorpak::LateDeleter<WebPFree>> decoded(
        WebPDecodeRGBA(page.file.data(), page.file.size(), &w, &h));
    // The comparison walks both pictures by the same dimensions, so a decoded size that differs
    // must stop here.
    if (!decoded || static_cast<size_t>(w) != width || static_cast<size_t>(h) != rows.rows)
      vorpak::raise(vorpak::ErrorKind::Zlib, "the WebP file made of " + name + " does not decode");
    // Decoded rows are packed without gaps, so row length and stride are both 4 * width, 400 bytes
    // for 100 pixels.
    page.psnr = premultipliedPsnr(rows, {decoded.get(), 4 * width, 4 * width, rows.rows, 4});
  }
  return page;
}

}  // namespace output
