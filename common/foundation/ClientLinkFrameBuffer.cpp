#include "common/foundation/ClientLinkFrameBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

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
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

std::size_t ClientLinkFrameBuffer::roundedCapacity(std::size_t size) {
  const std::size_t page = pageSize();
  return (size + page - 1) / page * page;
}

bool ClientLinkFrameBuffer::resize(std::size_t capacity) {
  capacity = roundedCapacity(capacity);
  if (capacity == capacity_) return true;
  if (capacity == 0) {
    release();
    return true;
  }
  void* memory = data_
                     ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                     : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
  return true;
}

void ClientLinkFrameBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ClientLinkFrameBuffer::release() {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace velmor
