/*
 * Opens a shared library with dlopen at the first symbol lookup, keeps the handle in its
 * LateLibrary for later lookups, and raises loader failures as File errors.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/error.h"

namespace vorpak {

namespace {

[[noreturn]] void failed(const LateLibrary& library, const std::string& what) {
  const char* reason = dlerror();
  raise(ErrorKind::File, what + ", which " + library.neededBy + " needs (Debian package " + library.package +
                             ")" + (reason ? std::string(": ") + reason : std::string()));
}

}  // namespace

void* lateSymbol(const LateLibrary& library, const char* name) {
  void* handle = library.handle.load(std::memory_order_acquire);
  if (!handle) {
    static std::mutex opening;
    const std::lock_guard<std::mutex> lock(opening);
    // Another thread may have opened the library while this one waited; the mutex already orders
    // the two, so a relaxed load is enough.
    handle = library.handle.load(std::memory_order_relaxed);
    if (!handle) {
      // Every symbol bound now: a library that does not fit fails here, not in the middle of a page.
      handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
      // The stored handle stays null on failure, so a later call tries again.
      if (!handle) failed(library, std::string("Cannot load the shared library ") + library.file);
      library.handle.store(handle, std::memory_order_release);
    }
  }
  // Clears any older error text, so that failed reports only what this dlsym left.
  dlerror();
  void* address = dlsym(handle, name);
  if (!address)
    failed(library, std::string("The shared library ") + library.file + " has no function " + name);
  return address;
}

}  // namespace vorpak
