/*
 * Holds a growing run of bytes in a malloc block or, past kHeapLimit, in an anonymous mapping, and
 * moves them between the two as the capacity changes. No flag records which one is in use:
 * mapped() works it out from capacity_. So data_ and capacity_ must change together, and the old
 * capacity_ must stay until the old memory is dealt with.
 */
#include "common/foundation/ClientLinkFrameBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace velmor {
namespace {
std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}
}  // namespace

ClientLinkFrameBuffer::~ClientLinkFrameBuffer() { release(); }

ClientLinkFrameBuffer::ClientLinkFrameBuffer(ClientLinkFrameBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ClientLinkFrameBuffer& ClientLinkFrameBuffer::operator=(ClientLinkFrameBuffer&& other) noexcept {
  // Without this test, self-assignment would release the bytes it is about to take.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

// 0 stays 0 and 100 becomes 128; with pages of 4096 bytes, 65,537 becomes 69,632.
std::size_t ClientLinkFrameBuffer::roundedCapacity(std::size_t size) {
  // On the heap, a small block: a page for every message would also make the allocator sort its free
  // lists on each one.
  const std::size_t unit = size <= kHeapLimit ? kHeapUnit : pageSize();
  const std::size_t rounded = (size + unit - 1) / unit * unit;
  return rounded <= kHeapLimit ? rounded : (size + pageSize() - 1) / pageSize() * pageSize();
}

bool ClientLinkFrameBuffer::resize(std::size_t capacity) {
  capacity = roundedCapacity(capacity);
  if (capacity == capacity_) return true;
  // Kept apart from realloc, whose null result for size 0 would read as a failure.
  if (capacity == 0) {
    release();
    return true;
  }
  void* memory = nullptr;
  if (capacity <= kHeapLimit) {
    // The heap also when shrinking from a mapping: the bytes are copied over.
    memory = mapped() ? std::malloc(capacity) : std::realloc(data_, capacity);
    if (memory == nullptr) return false;
    if (mapped()) {
      std::memcpy(memory, data_, size_);
      ::munmap(data_, capacity_);
    }
  } else if (mapped()) {
    // The kernel may move the pages to another address, so pointers and views taken earlier no
    // longer hold.
    memory = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED) return false;
  } else {
    memory = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    if (data_) {
      std::memcpy(memory, data_, size_);
      std::free(data_);
    }
  }
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
  return true;
}

void ClientLinkFrameBuffer::append(std::string_view bytes) {
  // An empty view may carry a null pointer, and so may data_; memcpy must get neither, even for 0
  // bytes.
  if (bytes.empty()) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ClientLinkFrameBuffer::release() {
  if (data_ && mapped()) {
    ::munmap(data_, capacity_);
  } else {
    // Also reached with null, for an empty or moved-from buffer, where free does nothing.
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace velmor
