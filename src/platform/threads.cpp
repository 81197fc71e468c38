#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace stages {

size_t threadCount() {
  if (const char* text = std::getenv("VORPAK_THREADS"); text && *text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= 256) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void runJobs(size_t count, size_t threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) job(k);
  };
  const size_t wanted = std::min(threads, count);
  std::vector<std::thread> helpers;
  helpers.reserve(wanted);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already running share the jobs
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace stages
