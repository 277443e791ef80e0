#include "common/http/HttpTrace.h"

#include <memory>
#include <mutex>

namespace velmor {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const HttpTrace::Sink>& sinkSlot() {
  static std::shared_ptr<const HttpTrace::Sink> sink;
  return sink;
}

}  // namespace

void HttpTrace::setSink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(next);
}

void HttpTrace::log(TraceChannel channel, std::string_view line) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) (*sink)(channel, line);
}

std::string HttpTrace::redactedUrl(std::string_view url) {
  std::string_view rest = url;
  std::string out;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    out.append(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
    // User information ends at the last "@" of the authority.
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  const std::size_t cut = rest.find_first_of("?#");
  out.append(rest.substr(0, cut));
  if (cut != std::string_view::npos && rest[cut] == '?') out.append("?<redacted>");
  return out;
}

}  // namespace velmor
