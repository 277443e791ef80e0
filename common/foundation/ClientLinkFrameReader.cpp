/*
 * A state machine over the stream: it fills the 8-byte header, reads the length, collects the
 * body, then waits until takeBody() has fetched it. All state sits in members, so a frame may be
 * split at any byte. feed() drives consume() and takeBody() in a loop and recycles small buffers
 * through spare_. A failure is final.
 */
#include "common/foundation/ClientLinkFrameReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor {

static_assert(ClientLinkMessage::kHeaderSize == 8);

ClientLinkFrameReader::ClientLinkFrameReader(std::uint64_t maxBodyLength, GrowthCheck mayGrow)
    : maxBodyLength_(maxBodyLength), mayGrow_(std::move(mayGrow)) {}

ClientLinkFrameReader::Step ClientLinkFrameReader::fail(std::size_t used, Status status) {
  failed_ = true;
  inBody_ = bodyReady_ = false;
  headerFill_ = 0;
  body_.release();
  spare_.release();
  return {used, status};
}

ClientLinkFrameReader::Step ClientLinkFrameReader::consume(std::string_view bytes) {
  if (failed_) return {0, Status::TooLong};
  std::size_t used = 0;
  // While a finished body waits, nothing is consumed and Body is returned again with 0 used.
  while (used < bytes.size() && !bodyReady_) {
    if (!inBody_) {
      // If 3 header bytes came earlier, at most 5 are taken now.
      const std::size_t n = std::min(sizeof header_ - headerFill_, bytes.size() - used);
      std::memcpy(header_ + headerFill_, bytes.data() + used, n);
      headerFill_ += n;
      used += n;
      if (headerFill_ < sizeof header_) break;
      headerFill_ = 0;
      bodyLength_ = ClientLinkMessage::decodeLength(header_);
      if (bodyLength_ > maxBodyLength_) return fail(used, Status::TooLong);
      // A length of 0 leaves inBody_ false, so the loop goes on to the next header.
      inBody_ = bodyLength_ > 0;
      continue;
    }
    // The minimum is taken in 64 bits and narrowed afterwards, when it can be no larger than the
    // bytes at hand.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bodyLength_ - body_.size(), bytes.size() - used));
    const std::size_t needed = body_.size() + n;
    if (needed > body_.capacity()) {
      // Doubling keeps remaps few; the frame's own length caps it, so a buffer holds at most twice what
      // has arrived (or the first capacity).
      const std::size_t grown = std::max({needed, body_.capacity() * 2, kFirstCapacity});
      const std::size_t capacity = ClientLinkFrameBuffer::roundedCapacity(
          static_cast<std::size_t>(std::min<std::uint64_t>(grown, bodyLength_)));
      if (mayGrow_ && !mayGrow_(body_.capacity(), capacity)) return fail(used, Status::OverBudget);
      // The spare comes in only after the owner has agreed, and the owner was told of growth from
      // 0, as the spare is not part of heldBytes(). It must be empty of bytes, or they would count
      // towards this body.
      if (body_.capacity() == 0 && spare_.capacity() > 0) body_ = std::move(spare_);
      if (!body_.resize(capacity)) return fail(used, Status::OverBudget);
    }
    body_.append(bytes.substr(used, n));
    used += n;
    if (body_.size() == bodyLength_) {
      inBody_ = false;
      bodyReady_ = true;
    }
  }
  return {used, bodyReady_ ? Status::Body : Status::NeedMore};
}

ClientLinkFrameBuffer ClientLinkFrameReader::takeBody() {
  bodyReady_ = false;
  // Leaves a buffer of capacity 0, which is how the next body knows it may adopt the spare.
  return std::exchange(body_, ClientLinkFrameBuffer());
}

bool ClientLinkFrameReader::feed(std::string_view bytes,
                                 const std::function<void(std::string_view body)>& onBody) {
  while (!failed_) {
    const Step step = consume(bytes);
    bytes.remove_prefix(step.used);
    if (step.status != Status::Body) break;
    ClientLinkFrameBuffer body = takeBody();
    // The view is good only during the call; the buffer is reused or freed right after.
    onBody(body.view());
    // A larger buffer is a mapping and is given back when body goes out of scope, so an idle
    // connection keeps at most kHeapLimit bytes here.
    if (body.capacity() <= ClientLinkFrameBuffer::kHeapLimit) {
      body.clear();
      spare_ = std::move(body);
    }
  }
  return !failed_;
}

}  // namespace velmor
