// The bytes of one frame body as they arrive. Up to kHeapLimit bytes they live on the heap (mapping and
// unmapping pages for every ordinary message costs more than the message, and each unmapping interrupts
// every other core); a longer body moves into memory mapped for it alone, which grows by remapping (no
// copy) and is given back to the system whole when the body is done with. Either way the memory a
// connection holds is what it has been sent, never what its length field claims, and capacity() is what
// it holds. Move-only; one owner at a time.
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

  // Largest capacity kept on the heap.
  static constexpr std::size_t kHeapLimit = 64 * 1024;

  // Step of capacities on the heap.
  static constexpr std::size_t kHeapUnit = 64;

  // The capacity that would hold `size` bytes: whole kHeapUnit steps up to kHeapLimit, whole pages beyond.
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
  bool mapped() const { return capacity_ > kHeapLimit; }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // over kHeapLimit: mapped; else on the heap
};

}  // namespace velmor
