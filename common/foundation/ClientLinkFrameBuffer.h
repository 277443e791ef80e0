// The bytes of one frame body as they arrive, in memory mapped for it alone: it grows by remapping (no
// copy) and is given back to the system whole when the body is done with, so the memory a connection
// holds is what it has been sent, never what its length field claims. Move-only; one owner at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmor {

class ClientLinkFrameBuffer {
 public:
  ClientLinkFrameBuffer() = default;
  ~ClientLinkFrameBuffer();
  ClientLinkFrameBuffer(ClientLinkFrameBuffer&& other) noexcept;
  ClientLinkFrameBuffer& operator=(ClientLinkFrameBuffer&& other) noexcept;
  ClientLinkFrameBuffer(const ClientLinkFrameBuffer&) = delete;
  ClientLinkFrameBuffer& operator=(const ClientLinkFrameBuffer&) = delete;

  // The capacity that would hold `size` bytes: whole pages.
  static std::size_t roundedCapacity(std::size_t size);
  // Makes the capacity exactly roundedCapacity(capacity), keeping the bytes. False when the system has no
  // memory for it; the buffer is then unchanged. Requires: capacity >= size().
  bool resize(std::size_t capacity);
  // Requires: size() + bytes.size() <= capacity().
  void append(std::string_view bytes);

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Gives the memory back; the buffer is empty.
  void release();
  // Forgets the bytes and keeps the memory for the next body.
  void clear() { size_ = 0; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace velmor
