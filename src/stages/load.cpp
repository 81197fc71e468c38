#include "stages/load.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_thread.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "stages/pool.h"
#include "vorpak/bytes.h"
#include "vorpak/decode.h"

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

namespace stages {

namespace {

vorpak::Assign recordFor(const ImageFile& file, const vorpak::Pixels& pixels, const vorpak::Options& options,
                         size_t index) {
  vorpak::Assign image;
  image.padding = options.padding;
  image.name = file.name;
  image.width = pixels.width;
  image.height = pixels.height;
  image.index = static_cast<int32_t>(index);
  return image;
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

// What the decoding threads share. Entries are claimed in listing order through `next`; each
// result is published under `lock` and announced on `ready`, and the main thread takes the
// results in listing order.
struct DecodeQueue {
  explicit DecodeQueue(const std::vector<ImageFile>& files)
      : files(files), pixels(files.size()), state(files.size(), kPending) {}

  static constexpr uint8_t kPending = 0, kLoaded = 1, kFailed = 2;

  const std::vector<ImageFile>& files;
  std::vector<vorpak::Pixels> pixels;
  std::vector<uint8_t> state;  // under lock
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable ready;
  DecoderLock decoders;  // PNG and BMP decodes share it, any other kind holds it alone
  std::mutex bmps;       // held by each BMP decode
};

// The entry decoded to RGBA as IMG_Load would decode it, or false when anything goes wrong.
bool decodeQuietly(const std::string& path, DecodeQueue& queue, vorpak::Pixels& out) {
  // The same checks and repairs as a decode on the main thread; only the decode call differs.
  auto decode = [&]() -> SDL_Surface* {
    SDL_RWops* source = SDL_RWFromFile(path.c_str(), "rb");
    if (!source) return nullptr;
    uint8_t magic[4] = {};
    const size_t got = SDL_RWread(source, magic, 1, 4);
    const bool png = got == 4 && std::memcmp(magic, vorpak::kPngSignature, 4) == 0;
    const bool bmp = got >= 2 && magic[0] == 'B' && magic[1] == 'M';
    if (SDL_RWseek(source, 0, RW_SEEK_SET) != 0) {
      SDL_RWclose(source);
      return nullptr;
    }
    // As IMG_Load: what follows the path's last dot is the type, which only the loaders without
    // a signature look at.
    const size_t dot = path.rfind('.');
    std::string type = dot == std::string::npos ? "" : path.substr(dot + 1);
    char* typeName = dot == std::string::npos ? nullptr : type.data();
    if (png || bmp) {
      std::shared_lock beside(queue.decoders);
      std::unique_lock oneBmp(queue.bmps, std::defer_lock);
      if (bmp) oneBmp.lock();
      return IMG_LoadTyped_RW(source, 1, typeName);
    }
    std::unique_lock alone(queue.decoders);
    return IMG_LoadTyped_RW(source, 1, typeName);
  };
  std::string fault;
  std::unique_ptr<SDL_Surface, SurfaceFree> surface(vorpak::decodeChecked(path, decode, fault));
  if (!surface) return false;
  out = vorpak::readPixels(surface.get());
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
  try {
    loaded = decodeQuietly(queue.files[k].path, queue, pixels);
  } catch (...) {
    // Out of memory and the like: the main thread meets it again when it decodes the entry.
  }
  {
    const std::lock_guard hold(queue.lock);
    queue.pixels[k] = std::move(pixels);
    queue.state[k] = loaded ? DecodeQueue::kLoaded : DecodeQueue::kFailed;
  }
  queue.ready.notify_one();  // no system call unless the main thread is waiting
  return true;
}

int SDLCALL decodeEntries(void* data) {
  while (decodeNext(*static_cast<DecodeQueue*>(data))) {
  }
  return 0;
}

// stderr goes to /dev/null while it lives, when that can be arranged.
class DiscardStderr {
 public:
  DiscardStderr() {
    std::fflush(stderr);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0) return;
    saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0 && dup2(sink, STDERR_FILENO) < 0) {
      close(saved_);
      saved_ = -1;
    }
    close(sink);
  }
  ~DiscardStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  DiscardStderr(const DiscardStderr&) = delete;
  DiscardStderr& operator=(const DiscardStderr&) = delete;
  bool active() const { return saved_ >= 0; }

 private:
  int saved_ = -1;
};

// The helper threads, stopped and waited for on every way out. One that cannot be started is
// done without.
class Helpers {
 public:
  Helpers(DecodeQueue& queue, size_t count) : queue_(queue) {
    for (size_t t = 0; t < count; ++t)
      if (SDL_Thread* thread = SDL_CreateThread(decodeEntries, &queue_)) threads_.push_back(thread);
  }
  ~Helpers() {
    queue_.stop.store(true, std::memory_order_relaxed);
    for (SDL_Thread* thread : threads_) SDL_WaitThread(thread, nullptr);
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

 private:
  DecodeQueue& queue_;
  std::vector<SDL_Thread*> threads_;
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
Progress loadOnThreads(const std::vector<ImageFile>& files, const vorpak::Options& options,
                       vorpak::Sheet& sheet, const std::function<void(size_t)>& loaded) {
  const size_t threads = std::min(threadCount(), files.size());
  if (threads < 2) return {};
  DiscardStderr quiet;
  if (!quiet.active()) return {};  // libpng's complaints would reach the terminal
  DecodeQueue queue(files);
  Helpers helpers(queue, threads - 1);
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
    if (options.verbose) std::printf("Load %s\n", files[k].name.c_str());
    if (state == DecodeQueue::kFailed) {
      // What this thread's own decodes of other entries said is no part of the report.
      SDL_ClearError();
      return {k, true};
    }
    sheet.images.push_back(recordFor(files[k], queue.pixels[k], options, k));
    sheet.pixels.push_back(std::move(queue.pixels[k]));
    if (loaded) loaded(k + 1);
  }
  return {files.size(), false};
}

}  // namespace

vorpak::Sheet loadImages(const std::vector<ImageFile>& files, const vorpak::Options& options,
                         const std::function<void(size_t)>& loaded) {
  vorpak::Sheet sheet;
  sheet.images.reserve(files.size());
  sheet.pixels.reserve(files.size());
  const Progress progress = loadOnThreads(files, options, sheet, loaded);
  if (progress.next == files.size()) return sheet;
  // The rest one by one on this thread: everything when there are no threads, else from the
  // entry the threads could not load, which then fails again with its own message (or, if
  // its trouble has passed, loads like any other).
  vorpak::Decoder decoder;
  for (size_t k = progress.next; k < files.size(); ++k) {
    const ImageFile& file = files[k];
    if (options.verbose && !(k == progress.next && progress.announced))
      std::printf("Load %s\n", file.name.c_str());
    SDL_Surface* surface = decoder.load(file.path);
    // The surface is read once into plain RGBA and given back at once: every later step
    // works on the same simple layout, whatever format the file had.
    vorpak::Pixels pixels = vorpak::readPixels(surface);
    SDL_FreeSurface(surface);
    sheet.images.push_back(recordFor(file, pixels, options, sheet.images.size()));
    sheet.pixels.push_back(std::move(pixels));
    if (loaded) loaded(sheet.images.size());
  }
  return sheet;
}

}  // namespace stages
