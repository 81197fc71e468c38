// Shared libraries that only some options need, opened the first time one of their functions is
// called, so that a run which does not use them does not pay for loading them (and their own
// dependencies) at start-up.
//
// A LateFunction stands for one function of such a library. Declared under the function's own
// name in the file that calls it, it hides the header's declaration there, so the calls read as
// before and the function's type is the header's own (decltype of the declaration: nothing is
// taken from the library at link time). The first call opens the library (once, thread-safe)
// and looks the function up by its name; when either fails, it raises a File error naming the
// library, the option that needs it and the Debian package that holds it.
#pragma once

#include <atomic>
#include <utility>

namespace vorpak {

struct LateLibrary {
  const char* file;      // the soname, or an absolute path where the loader does not look
  const char* package;   // the Debian package that installs it
  const char* neededBy;  // the options that use it, for the message
  mutable std::atomic<void*> handle{nullptr};
};

// The address of `name` in `library`, opening it on first use. Raises as described above.
void* lateSymbol(const LateLibrary& library, const char* name);

template <typename Function>
class LateFunction {
 public:
  constexpr LateFunction(const LateLibrary& library, const char* name) : library_(library), name_(name) {}

  template <typename... Arguments>
  decltype(auto) operator()(Arguments&&... arguments) const {
    return address()(std::forward<Arguments>(arguments)...);
  }

  // The function itself, for a library that is handed it as a callback.
  Function* address() const {
    Function* function = address_.load(std::memory_order_acquire);
    if (!function) {
      function = reinterpret_cast<Function*>(lateSymbol(library_, name_));
      address_.store(function, std::memory_order_release);
    }
    return function;
  }

 private:
  const LateLibrary& library_;
  const char* name_;
  mutable std::atomic<Function*> address_{nullptr};
};

// A std::unique_ptr deleter that calls the LateFunction Free.
template <const auto& Free>
struct LateDeleter {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

}  // namespace vorpak
