#include "image/pixelbuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vorpak {

namespace {

// From here on a buffer is mapped pages of its own: the allocator might hand back reused heap
// memory, which calloc would then have to clear, page by page.
constexpr size_t kPagesFrom = size_t{1} << 20;
constexpr size_t kHugePagesFrom = size_t{8} << 20;

}  // namespace

PixelBuffer::PixelBuffer(size_t size) : size_(size) {
  if (size == 0) return;
  if (size >= kPagesFrom) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(pages);
    source_ = Source::Pages;
    // A canvas is written once through, page by page: in pages of 2 MiB where the system
    // grants them on request, it takes a five-hundredth of the faults. Only advice.
    if (size >= kHugePagesFrom) (void)madvise(pages, size, MADV_HUGEPAGE);
    return;
  }
  data_ = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!data_) throw std::bad_alloc();
  source_ = Source::Heap;
}

PixelBuffer PixelBuffer::borrow(uint8_t* data, size_t size) {
  PixelBuffer view;
  view.data_ = data;
  view.size_ = size;
  view.source_ = Source::Borrowed;
  return view;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_) {
  if (size_ > 0) std::memcpy(data_, other.data_, size_);
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      source_(std::exchange(other.source_, Source::None)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer other) noexcept {
  swap(*this, other);
  return *this;
}

PixelBuffer::~PixelBuffer() { release(); }

void PixelBuffer::release() noexcept {
  if (source_ == Source::Pages) munmap(data_, size_);
  if (source_ == Source::Heap) std::free(data_);
  data_ = nullptr;
  size_ = 0;
  source_ = Source::None;
}

void PixelBuffer::assign(size_t size, uint8_t value) {
  release();
  *this = PixelBuffer(size);
  if (value != 0 && size > 0) std::memset(data_, value, size);
}

void swap(PixelBuffer& a, PixelBuffer& b) noexcept {
  std::swap(a.data_, b.data_);
  std::swap(a.size_, b.size_);
  std::swap(a.source_, b.source_);
}

bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const PixelBuffer& a, const std::vector<uint8_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vorpak
