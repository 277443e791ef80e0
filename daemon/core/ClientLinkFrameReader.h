// Cuts a client's byte stream into frame bodies: bytes arrive in any split, several frames may come in
// one read. Owned by one connection; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class ClientLinkFrameReader {
 public:
  explicit ClientLinkFrameReader(std::uint64_t maxBodyLength);

  // Feeds bytes; calls onBody for each complete body in order (empty bodies are skipped). Answers false
  // once a length field exceeds the limit: the stream cannot be resynchronized and must be closed. Bodies
  // completed before the bad length field are still delivered.
  bool feed(std::string_view bytes, const std::function<void(std::string_view body)>& onBody);

  // Bytes held for an unfinished frame.
  std::size_t pendingBytes() const { return buffer_.size(); }

 private:
  const std::uint64_t maxBodyLength_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace velmor::daemon
