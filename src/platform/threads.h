// Threads for the stages that split their work (decoding the images, drawing the atlas).
//
// The count is one per processor (std::thread::hardware_concurrency(), at least 1). The
// environment variable VORPAK_THREADS=N, N a whole number from 1 to 256, sets it instead: a
// tuning knob, and VORPAK_THREADS=1 gives the plain run where the main thread does everything
// one step after the other. The output is the same byte for byte whatever the count.
#pragma once

#include <cstddef>
#include <functional>

namespace stages {

size_t threadCount();

// Runs job(k) once for every k in [0, count), on at most `threads` threads, the caller's among
// them, and returns when all have finished. Jobs are handed out in order of k as threads come
// free. A thread that cannot be started is done without; jobs must not throw.
void runJobs(size_t count, size_t threads, const std::function<void(size_t)>& job);

}  // namespace stages
