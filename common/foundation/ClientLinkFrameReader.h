// Cuts a client's byte stream into frame bodies: bytes arrive in any split, several frames may come in
// one read. A body's buffer grows as its bytes arrive (never from what the length field claims), and
// each growth is first put to the owner, which keeps the budget of all connections. Owned by one
// connection; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/foundation/ClientLinkFrameBuffer.h"

namespace velmor {

class ClientLinkFrameReader {
 public:
  // Asked before the unfinished body's buffer grows from `from` to `to` bytes; false refuses.
  using GrowthCheck = std::function<bool(std::size_t from, std::size_t to)>;
  // The first buffer of a body, and the step it grows by at least (unless the body is shorter).
  static constexpr std::size_t kFirstCapacity = 64 * 1024;

  explicit ClientLinkFrameReader(std::uint64_t maxBodyLength, GrowthCheck mayGrow = nullptr);

  enum class Status {
    NeedMore,    // every byte given was used; the frame goes on in later bytes
    Body,        // a whole body is ready (takeBody); bytes after `used` belong to later frames
    TooLong,     // a length field passed the limit
    OverBudget,  // the body's buffer could not grow
  };
  struct Step {
    std::size_t used = 0;
    Status status = Status::NeedMore;
  };

  // Reads bytes up to the end of the next non-empty body at most (empty frames are skipped). After
  // TooLong or OverBudget the stream cannot be trusted: the reader holds nothing and refuses all else.
  Step consume(std::string_view bytes);
  // The body of the last Body step; the reader starts on the next frame.
  ClientLinkFrameBuffer takeBody();

  // Feeds bytes; calls onBody for each complete body in order. False once the stream has failed; bodies
  // completed before that are still delivered.
  bool feed(std::string_view bytes, const std::function<void(std::string_view body)>& onBody);

  // Some bytes of a frame have arrived and its body is not complete.
  bool inFrame() const { return headerFill_ > 0 || inBody_; }
  // The length its header gives the body being read (0 between bodies).
  std::uint64_t frameLength() const { return inBody_ ? bodyLength_ : 0; }
  // Memory held for the unfinished body (its buffer's capacity). The one kept buffer of feed() is outside.
  std::size_t heldBytes() const { return body_.capacity(); }
  bool failed() const { return failed_; }

 private:
  Step fail(std::size_t used, Status status);

  const std::uint64_t maxBodyLength_;
  const GrowthCheck mayGrow_;
  unsigned char header_[8] = {};
  std::size_t headerFill_ = 0;
  bool inBody_ = false;
  bool bodyReady_ = false;
  std::uint64_t bodyLength_ = 0;
  ClientLinkFrameBuffer body_;
  // The buffer of the last small body fed, kept for the next one.
  ClientLinkFrameBuffer spare_;
  bool failed_ = false;
};

}  // namespace velmor
