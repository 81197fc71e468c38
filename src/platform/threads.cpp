/*
 * Spreads numbered jobs over the calling thread and helpers that draw from one shared counter, so
 * a slow job holds up only the thread that has it. runJobs builds a Helpers for the extra threads,
 * runs the same loop itself, and lets the destructor join them before it looks at the outcome.
 * Exceptions are caught inside the loop, which is what allows helper threads to run it.
 */
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/signals.h"

namespace vorpak {

namespace {

void* startStdThread(int (*body)(void*), void* argument) {
  try {
    return new std::thread(body, argument);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

void joinStdThread(void* handle) {
  auto* thread = static_cast<std::thread*>(handle);
  thread->join();
  delete thread;
}

constexpr ThreadStarter kStdThreads{startStdThread, joinStdThread};

}  // namespace

size_t threadCount() {
  if (const char* text = std::getenv("VORPAK_THREADS"); text && *text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    // Overflow sets errno and trailing text leaves end short of the terminator, so 8x, 0 and 257
    // all fall through to the processor count.
    if (errno == 0 && *end == '\0' && n >= 1 && n <= 256) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Helpers::Helpers(size_t count, std::function<void()> work, const ThreadStarter* starter)
    : work_(std::move(work)), starter_(starter ? starter : &kStdThreads) {
  handles_.reserve(count);  // nothing may throw once a thread runs
  // New threads inherit the held signals: interrupts then reach the main thread, whose
  // handler removes the temporary output files (signals.h).
  const InterruptsHeld held;
  for (size_t t = 0; t < count; ++t) {
    void* handle = starter_->start(body, this);
    if (!handle) break;  // the threads already running share the work
    handles_.push_back(handle);
  }
}

Helpers::~Helpers() {
  for (void* handle : handles_) starter_->join(handle);
}

int Helpers::body(void* self) {
  static_cast<Helpers*>(self)->work_();
  return 0;
}

void runJobs(size_t count, size_t threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex guard;
  size_t failedJob = count;
  std::exception_ptr failure;
  const auto work = [&] {
    for (size_t k; !failed.load(std::memory_order_relaxed) &&
                   (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        job(k);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(guard);
        // Jobs already running can still fail after the first failure: if job 5 throws and then
        // job 3, the record moves to 3.
        if (k < failedJob) {
          failedJob = k;
          failure = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  {
    const size_t wanted = std::min(threads, count);
    // The caller is one of the threads: 8 threads for 3 jobs start 2 helpers. The end of this
    // block joins them, so failure is then read without the lock.
    Helpers helpers(wanted > 1 ? wanted - 1 : 0, work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorpak
