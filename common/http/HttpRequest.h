// One HTTP request as the callers build it: method, URL, header fields, body and the caller's time-out.
// A plain value; copies are independent.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

// One part of a multipart/form-data body. The transport picks a random boundary and escapes the name and
// file name, so no value can end a part or add a header.
struct HttpFormPart {
  std::string name;
  std::string value;     // the part's bytes, unless filePath is set
  std::string filePath;  // when set, the file's bytes are read as the part is sent
  std::string fileName;  // the part's file name, when it stands for a file
  std::string contentType;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty, the body is these parts (and a Content-Type of its own); `body` is not sent.
  std::vector<HttpFormPart> multipart;
  // The caller's time-out for one attempt; unset means the default of the HTTP context.
  std::optional<std::chrono::milliseconds> timeout;
  // The most bytes of reply body taken, kept or streamed; unset means kDefaultMaxReplyBytes. A longer reply
  // ends the transfer with an error of kind TooLarge and none of its bytes.
  std::optional<std::size_t> maxReplyBytes;
  // The services' answers are a few kilobytes; the few callers that fetch more set their own maximum.
  static constexpr std::size_t kDefaultMaxReplyBytes = 4u << 20;
  // A folder listing's answer holds one entry per item of the folder: many megabytes for a large folder.
  static constexpr std::size_t kMaxListingReplyBytes = 256u << 20;

  std::size_t replyLimit() const { return maxReplyBytes.value_or(kDefaultMaxReplyBytes); }

  // GET, HEAD, PUT, DELETE and OPTIONS may be sent again after the server received them; others may not.
  bool isIdempotent() const;
  // Sets a header field, replacing one of the same name (any letter case).
  void setHeader(std::string name, std::string value);
};

}  // namespace velmor
