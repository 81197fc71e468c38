#include "input/load.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_thread.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "input/decode.h"
#include "input/surface.h"
#include "platform/bytes.h"
#include "platform/stderr_capture.h"
#include "platform/threads.h"

// How the decoding threads stay clear of each other, from the sources of SDL 1.2.15 and
// SDL_image 1.2.12 and the binaries Debian ships (which link libpng directly):
// - SDL keeps a thread's error text per thread only for threads it started itself
//   (SDL_GetErrBuf looks the caller up in its own thread list; everyone else shares one buffer),
//   so the helpers are SDL threads (the main thread, which decodes too, has the shared one to
//   itself). SDL_GetError formats into one static buffer for all, so no decoder reads an
//   error text: a failed entry is decoded again on the main thread alone.
// - IMG_Load is SDL_RWFromFile plus IMG_LoadTyped_RW, which picks the loader by the file's
//   first bytes and writes nothing shared on the way. The PNG loader keeps its state in its
//   libpng structures; its only store to shared memory is IMG_Init writing
//   `initialized |= IMG_INIT_PNG` back, the value already there (IMG_Init(IMG_INIT_PNG) ran in
//   initMedia, so nothing is loaded on the way). The BMP loader checks for read errors with
//   SDL_GetError, whose static buffer no other loader of a PNG or BMP uses: BMP files decode
//   one at a time, beside the PNG files. Other loaders are not safe together or beside IMG_Init
//   (GIF keeps its decoder state in static variables; JPEG, TIFF and WebP set up their library
//   on first use), so a file of any other kind decodes with no other decoder running.
// - libpng prints its complaints on stderr; while the threads run, stderr is /dev/null, and
//   the entry that failed says its own again when decoded alone under the Decoder's capture.

namespace input {

vorpak::Sprite imageRecord(const ImageFile& file, int32_t width, int32_t height, int32_t padding,
                           size_t index) {
  vorpak::Sprite image;
  image.padding = padding;
  image.name = file.name;
  image.width = width;
  image.height = height;
  image.index = static_cast<int32_t>(index);
  return image;
}

namespace {

vorpak::Sprite recordFor(const ImageFile& file, const vorpak::Pixels& pixels, int32_t padding, size_t index) {
  return imageRecord(file, pixels.width, pixels.height, padding, index);
}

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

// A reader-writer lock that lets a waiting writer in before new readers: glibc's default
// lets readers overtake it for as long as they keep coming, which here is until the end.
class DecoderLock {
 public:
  DecoderLock() {
    pthread_rwlockattr_t kind;
    pthread_rwlockattr_init(&kind);
    pthread_rwlockattr_setkind_np(&kind, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &kind);
    pthread_rwlockattr_destroy(&kind);
  }
  ~DecoderLock() { pthread_rwlock_destroy(&lock_); }
  DecoderLock(const DecoderLock&) = delete;
  DecoderLock& operator=(const DecoderLock&) = delete;
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace

// Who may decode beside whom (see the top of this file).
struct DecoderLocks {
  DecoderLock decoders;  // PNG and BMP decodes share it, any other kind holds it alone
  std::mutex bmps;       // held by each BMP decode
};

namespace {

// What the decoding threads share. Entries are claimed in listing order through `next`; each
// result is published under `lock` and announced on `ready`, and the main thread takes the
// results in listing order.
struct DecodeQueue {
  explicit DecodeQueue(const std::vector<ImageFile>& files)
      : files(files), pixels(files.size()), state(files.size(), kPending), errors(files.size()) {}

  static constexpr uint8_t kPending = 0, kLoaded = 1, kFailed = 2;

  const std::vector<ImageFile>& files;
  std::vector<vorpak::Pixels> pixels;
  std::vector<uint8_t> state;              // under lock
  std::vector<std::exception_ptr> errors;  // under lock: what a decode threw (out of memory, ...)
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable ready;
  DecoderLocks locks;
};

// The entry decoded to RGBA as IMG_Load would decode it, or false when anything goes wrong.
// Decodes source (which it closes), its first bytes `magic`, beside the other decoders as far
// as its kind allows (see the top of this file).
SDL_Surface* decodeBeside(SDL_RWops* source, const uint8_t* magic, size_t got, const std::string& path,
                          DecoderLocks& locks) {
  const bool png = got >= 4 && std::memcmp(magic, vorpak::kPngSignature, 4) == 0;
  const bool bmp = got >= 2 && magic[0] == 'B' && magic[1] == 'M';
  // As IMG_Load: what follows the path's last dot is the type, which only the loaders without
  // a signature look at.
  const size_t dot = path.rfind('.');
  std::string type = dot == std::string::npos ? "" : path.substr(dot + 1);
  char* typeName = dot == std::string::npos ? nullptr : type.data();
  if (png || bmp) {
    std::shared_lock beside(locks.decoders);
    std::unique_lock oneBmp(locks.bmps, std::defer_lock);
    if (bmp) oneBmp.lock();
    return IMG_LoadTyped_RW(source, 1, typeName);
  }
  std::unique_lock alone(locks.decoders);
  return IMG_LoadTyped_RW(source, 1, typeName);
}

bool decodeQuietly(const std::string& path, DecoderLocks& locks, vorpak::Pixels& out) {
  // The same checks and repairs as a decode on the main thread; only the decode call differs.
  auto decode = [&]() -> SDL_Surface* {
    SDL_RWops* source = SDL_RWFromFile(path.c_str(), "rb");
    if (!source) return nullptr;
    uint8_t magic[4] = {};
    const size_t got = SDL_RWread(source, magic, 1, 4);
    if (SDL_RWseek(source, 0, RW_SEEK_SET) != 0) {
      SDL_RWclose(source);
      return nullptr;
    }
    return decodeBeside(source, magic, got, path, locks);
  };
  std::string fault;
  std::unique_ptr<SDL_Surface, SurfaceFree> surface(decodeChecked(path, decode, fault));
  if (!surface) return false;
  out = readPixels(surface.get());
  return true;
}

// Claims the next entry nobody has taken, decodes it and publishes the result; false when
// every entry is taken (or the threads are told to stop).
bool decodeNext(DecodeQueue& queue) {
  if (queue.stop.load(std::memory_order_relaxed)) return false;
  const size_t k = queue.next.fetch_add(1, std::memory_order_relaxed);
  if (k >= queue.files.size()) return false;
  vorpak::Pixels pixels;
  bool loaded = false;
  std::exception_ptr error;
  try {
    loaded = decodeQuietly(queue.files[k].path, queue.locks, pixels);
  } catch (...) {
    error = std::current_exception();  // out of memory and the like: raised on the main thread in turn
  }
  {
    const std::lock_guard hold(queue.lock);
    queue.errors[k] = error;
    queue.pixels[k] = std::move(pixels);
    queue.state[k] = loaded ? DecodeQueue::kLoaded : DecodeQueue::kFailed;
  }
  queue.ready.notify_one();  // no system call unless the main thread is waiting
  return true;
}

// The helpers are SDL threads, so each keeps its own SDL error text (see above).
const vorpak::ThreadStarter kSdlThreads{
    [](int (*body)(void*), void* argument) -> void* { return SDL_CreateThread(body, argument); },
    [](void* handle) { SDL_WaitThread(static_cast<SDL_Thread*>(handle), nullptr); }};

// Tells the helpers to take no further entry, on every way out, before they are waited for.
struct StopOnExit {
  DecodeQueue& queue;
  ~StopOnExit() { queue.stop.store(true, std::memory_order_relaxed); }
};

// Where the threads left off: every entry before `next` is in the sheet; `announced` says
// that entry `next`'s Load line is already printed.
struct Progress {
  size_t next = 0;
  bool announced = false;
};

// Decodes the entries on this thread and helper threads, taking them into the sheet in
// listing order and printing their Load lines as it goes, up to the first one that could not
// be loaded. While the entry next in line is not in, this thread decodes the next free one
// rather than wait.
Progress loadOnThreads(const std::vector<ImageFile>& files, int32_t padding, const LoadAnnouncer& announce,
                       vorpak::SpriteSheet& sheet) {
  const size_t threads = std::min(vorpak::threadCount(), files.size());
  if (threads < 2) return {};
  vorpak::StderrCapture quiet(vorpak::StderrCapture::Keep::Nothing);
  if (!quiet.active()) return {};  // libpng's complaints would reach the terminal
  DecodeQueue queue(files);
  vorpak::Helpers helpers(
      threads - 1,
      [&queue] {
        while (decodeNext(queue)) {
        }
      },
      &kSdlThreads);
  StopOnExit stop{queue};
  for (size_t k = 0; k < files.size(); ++k) {
    auto stateOf = [&] {
      const std::lock_guard hold(queue.lock);
      return queue.state[k];
    };
    uint8_t state;
    while ((state = stateOf()) == DecodeQueue::kPending) {
      if (decodeNext(queue)) continue;
      std::unique_lock hold(queue.lock);  // all taken: the helpers are finishing the last ones
      queue.ready.wait(hold, [&] { return queue.state[k] != DecodeQueue::kPending; });
    }
    if (announce) announce(files[k].name);
    std::exception_ptr error;
    {
      const std::lock_guard hold(queue.lock);
      error = queue.errors[k];
    }
    if (error) std::rethrow_exception(error);
    if (state == DecodeQueue::kFailed) {
      // What this thread's own decodes of other entries said is no part of the report.
      SDL_ClearError();
      return {k, true};
    }
    sheet.images.push_back(recordFor(files[k], queue.pixels[k], padding, k));
    sheet.pixels.push_back(std::move(queue.pixels[k]));
  }
  return {files.size(), false};
}

}  // namespace

std::optional<DeclaredSize> declaredSize(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info;
  uint8_t head[26];
  const bool read =
      fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && pread(fd, head, sizeof head, 0) == sizeof head;
  close(fd);
  if (!read) return std::nullopt;
  const auto little = [&](size_t at) {
    return static_cast<uint32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
                                 uint32_t{head[at + 3]} << 24);
  };
  uint32_t width = 0, height = 0;
  if (std::memcmp(head, vorpak::kPngSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
    // Signature, then the IHDR chunk's length and type, then width and height, big-endian.
    width = vorpak::readBigEndian(head + 16);
    height = vorpak::readBigEndian(head + 20);
  } else if (head[0] == 'B' && head[1] == 'M' && little(14) >= 40) {
    // File header (14 bytes), then an info header of 40 bytes or more: its size, width and
    // height, little-endian and signed; a negative height stores the rows top down.
    width = little(18);
    const auto rows = static_cast<int32_t>(little(22));
    height = rows == INT32_MIN ? 0 : static_cast<uint32_t>(rows < 0 ? -rows : rows);
  }
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  return DeclaredSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

const vorpak::ThreadStarter& decoderThreads() { return kSdlThreads; }

QuietDecoding::QuietDecoding()
    : quiet_(std::make_unique<vorpak::StderrCapture>(vorpak::StderrCapture::Keep::Nothing)),
      locks_(std::make_unique<DecoderLocks>()) {}

QuietDecoding::~QuietDecoding() = default;

bool QuietDecoding::active() const { return quiet_->active(); }

bool QuietDecoding::decode(const std::string& path, vorpak::Pixels& out) {
  const auto decode = [&](SDL_RWops* source, const std::vector<uint8_t>& bytes) {
    return decodeBeside(source, bytes.data(), bytes.size(), path, *locks_);
  };
  std::unique_ptr<SDL_Surface, SurfaceFree> surface(decodeInMemory(path, decode));
  if (!surface) return false;
  out = readPixels(surface.get());
  return true;
}

vorpak::SpriteSheet loadImages(const std::vector<ImageFile>& files, int32_t padding,
                               const LoadAnnouncer& announce) {
  vorpak::SpriteSheet sheet;
  sheet.images.reserve(files.size());
  sheet.pixels.reserve(files.size());
  const Progress progress = loadOnThreads(files, padding, announce, sheet);
  if (progress.next == files.size()) return sheet;
  // The rest one by one on this thread: everything when there are no threads, else from the
  // entry the threads could not load, which then fails again with its own message (or, if
  // its trouble has passed, loads like any other).
  Decoder decoder;
  for (size_t k = progress.next; k < files.size(); ++k) {
    const ImageFile& file = files[k];
    if (announce && !(k == progress.next && progress.announced)) announce(file.name);
    SDL_Surface* surface = decoder.load(file.path);
    // The surface is read once into plain RGBA and given back at once: every later step
    // works on the same simple layout, whatever format the file had.
    vorpak::Pixels pixels = readPixels(surface);
    SDL_FreeSurface(surface);
    sheet.images.push_back(recordFor(file, pixels, padding, sheet.images.size()));
    sheet.pixels.push_back(std::move(pixels));
  }
  return sheet;
}

void checkLoads(const std::vector<ImageFile>& files, const std::vector<uint8_t>& came,
                const LoadAnnouncer& announce) {
  std::vector<ImageFile> again;
  std::vector<size_t> places;  // each of them in files
  for (size_t k = 0; k < files.size(); ++k)
    if (k >= came.size() || !came[k]) {
      again.push_back(files[k]);
      places.push_back(k);
    }
  // Each file that came is announced just before the next one decoded again, so the lines
  // keep the order of files.
  size_t told = 0;
  const auto tellUpTo = [&](size_t end) {
    for (; told < end; ++told)
      if (announce) announce(files[told].name);
  };
  size_t next = 0;
  loadImages(again, 0, [&](const std::string&) {
    tellUpTo(places[next++]);
    tellUpTo(told + 1);
  });
  tellUpTo(files.size());
}

}  // namespace input
