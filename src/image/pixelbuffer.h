// The bytes of a picture that starts out transparent, without anyone writing the zeros.
//
// A new buffer reads as all zero. Large ones (1 MiB and up) are fresh pages straight from the
// kernel, which are zero already: a page nobody draws on is never written, and reading it (as
// the compressor does) maps the kernel's shared zero page, which takes no memory. Smaller ones
// come from calloc.
//
// A buffer owns its bytes, or borrows a range of another buffer's (borrow()), so that a part of
// a picture can be handed around as a picture of its own; a borrowing buffer must not outlive
// the bytes it borrows. A copy always owns its bytes. Allocation failures throw std::bad_alloc.
//
// The interface is the part of std::vector<uint8_t> that the program and its tests use, and a
// buffer compares equal to a vector with the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorpak {

class PixelBuffer {
 public:
  using value_type = uint8_t;
  using size_type = size_t;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  PixelBuffer() = default;
  explicit PixelBuffer(size_t size);  // all zero
  static PixelBuffer borrow(uint8_t* data, size_t size);

  PixelBuffer(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer other) noexcept;
  ~PixelBuffer();

  // size bytes, every one value; the old bytes are given back first.
  void assign(size_t size, uint8_t value);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }

  friend void swap(PixelBuffer& a, PixelBuffer& b) noexcept;

 private:
  enum class Source : uint8_t { None, Heap, Pages, Borrowed };

  void release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  Source source_ = Source::None;
};

bool operator==(const PixelBuffer& a, const PixelBuffer& b);
bool operator==(const PixelBuffer& a, const std::vector<uint8_t>& b);

}  // namespace vorpak
