// Threads for the work that splits (decoding the images, drawing the atlas in bands, the
// MaxRects rules side by side). Helpers starts threads that run one piece of work until they
// are waited for; runJobs hands numbered jobs to the caller and some helpers.
//
// The count is one per processor (std::thread::hardware_concurrency(), at least 1). The
// environment variable VORPAK_THREADS=N, N a whole number from 1 to 256, sets it instead: a
// tuning knob, and VORPAK_THREADS=1 gives the plain run where the main thread does everything
// one step after the other. The output is the same byte for byte whatever the count.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace vorpak {

size_t threadCount();

// How a helper thread is started and waited for. start gives a handle, or nullptr when no
// thread could be had. The default is std::thread; the image decoder needs SDL's own threads.
struct ThreadStarter {
  void* (*start)(int (*body)(void*), void* argument);
  void (*join)(void* handle);
};

// Up to count threads each running work() once, started at construction and waited for on
// destruction. A thread that cannot be started is done without (started() says how many
// run); work must not throw.
class Helpers {
 public:
  Helpers(size_t count, std::function<void()> work, const ThreadStarter* starter = nullptr);
  ~Helpers();
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  size_t started() const { return handles_.size(); }

 private:
  static int body(void* self);

  std::function<void()> work_;
  const ThreadStarter* starter_;
  std::vector<void*> handles_;
};

// Runs job(k) once for every k in [0, count), on at most `threads` threads, the caller's among
// them, and returns when all have finished. Jobs are handed out in order of k as threads come
// free. A job may throw: once one has, no further job is handed out, and when the jobs already
// running have returned, the failure of the lowest k is thrown again here. Every job below that
// k was handed out before it and has run, so which failure comes back does not depend on the
// threads.
void runJobs(size_t count, size_t threads, const std::function<void(size_t)>& job);

}  // namespace vorpak
