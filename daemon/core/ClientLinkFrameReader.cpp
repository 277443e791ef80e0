/*
 * Appends each read to one buffer, cuts the complete frames out of it in order and keeps the
 * unfinished rest for the next feed().
 */
#include "daemon/core/ClientLinkFrameReader.h"

#include "daemon/core/ClientLinkMessage.h"

namespace velmor::daemon {

ClientLinkFrameReader::ClientLinkFrameReader(std::uint64_t maxBodyLength) : maxBodyLength_(maxBodyLength) {}

bool ClientLinkFrameReader::feed(std::string_view bytes,
                                 const std::function<void(std::string_view body)>& onBody) {
  if (failed_) return false;
  buffer_.append(bytes);
  std::size_t pos = 0;
  while (buffer_.size() - pos >= ClientLinkMessage::kHeaderSize) {
    const std::uint64_t length =
        ClientLinkMessage::decodeLength(reinterpret_cast<const unsigned char*>(buffer_.data() + pos));
    if (length > maxBodyLength_) {
      failed_ = true;
      buffer_.clear();
      return false;
    }
    const std::size_t total = ClientLinkMessage::kHeaderSize + static_cast<std::size_t>(length);
    if (buffer_.size() - pos < total) break;
    // The view points into buffer_: onBody must copy what it keeps and must not call feed() again.
    if (length > 0) onBody(std::string_view(buffer_).substr(pos + ClientLinkMessage::kHeaderSize, length));
    pos += total;
  }
  // Erased once per call, so several frames in one read move the tail only once.
  buffer_.erase(0, pos);
  return true;
}

}  // namespace velmor::daemon
