/*
 * Checks whether the service's web host can be reached, and holds two independent helpers, a JSON
 * request and the plan rule. A check takes the host from the configured URL, runs the blocking
 * lookup on a worker queue and hands the result to the main queue, where reachabilityChanged
 * updates the state and posts the notice. The network watch repeats that same path on each change
 * it reports. Queued work and the watch hold weak pointers, so neither keeps the object alive.
 */
#include "daemon/core/ServiceReachability.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/foundation/BoundedJson.h"
#include "common/http/HttpContext.h"
#include "common/http/URLConnection.h"
#include "daemon/core/DaemonTrace.h"
#include "platform/DispatchQueue.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

ServiceReachability::ServiceReachability(platform::NotificationCenter& center) : center_(center) {}

void ServiceReachability::constructNWReachablityObject(const std::shared_ptr<ServiceReachability>& reachability) {
  const std::string host = hostOfUrl(HttpContext::current().serviceWebSite);
  if (!reachability || host.empty()) return;
  std::weak_ptr<ServiceReachability> weak = reachability;
  platform::DispatchQueue::global()->async([weak, host] {
    try {
      const bool reachable = isHostReachable(host);
      platform::DispatchQueue::main()->async([weak, reachable] {
        if (const auto self = weak.lock()) self->reachabilityChanged(reachable);
      });
    } catch (const std::exception& e) {
      DaemonTrace::daemon(std::string("Reachability check failed: ") + e.what());
    }
  });
}

bool ServiceReachability::watchNetworkChanges(const std::shared_ptr<ServiceReachability>& reachability) {
  // A second call while a watch exists returns false and leaves it in place. The member is set
  // only after a successful start, so a failed attempt can be repeated.
  if (!reachability || reachability->watch_) return false;
  std::weak_ptr<ServiceReachability> weak = reachability;
  // The object owns the watch, so a shared pointer captured here would form a cycle and neither
  // would be freed.
  auto watch = std::make_unique<platform::NetworkChangeWatch>([weak] {
    if (const auto self = weak.lock()) constructNWReachablityObject(self);
  });
  if (!watch->start()) {
    DaemonTrace::daemon("Network changes cannot be watched; the service's reachability is checked at start only");
    return false;
  }
  reachability->watch_ = std::move(watch);
  return true;
}

// The results no, yes, yes, no, no post NO, YES, nothing, NO, NO.
void ServiceReachability::reachabilityChanged(bool reachable) {
  std::lock_guard lock(mutex_);
  if (!reachable) {
    isReachable_.store(false);
    center_.post(kNotification, {{kKey, false}});
    return;
  }
  if (isReachable_.load()) return;
  isReachable_.store(true);
  center_.post(kNotification, {{kKey, true}});
}

bool ServiceReachability::isHostReachable(const std::string& host) {
  // An embedded NUL would end the C string early, and a shorter, different name would be looked
  // up.
  if (host.empty() || host.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), "443", &hints, &found) != 0 || !found) return false;
  bool reachable = false;
  // Addresses are tried in the resolver's order until one connects, so a host with an unroutable
  // IPv6 address still counts as reachable through IPv4.
  for (const addrinfo* a = found; a && !reachable; a = a->ai_next) {
    platform::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    // A connected UDP socket needs a route to the address; nothing goes out on the wire.
    reachable = fd.valid() && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0;
  }
  ::freeaddrinfo(found);
  return reachable;
}

std::string ServiceReachability::hostOfUrl(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = url.substr(scheme + 3);
  // The path goes first, so an '@' or ':' inside it can't be taken for user details or a port.
  // After the scheme, "u@h:8443/a" becomes "u@h:8443", then "h:8443", then "h".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 literal holds colons itself, so it is cut at its bracket before the port rule
  // below could split it.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

std::optional<nlohmann::json> ServiceReachability::httpCall(const std::string& url) {
  // Compared case-sensitively at the very start; any other URL is refused before a request is
  // made.
  if (url.rfind("https://", 0) != 0) return std::nullopt;
  HttpRequest request;
  request.url = url;
  request.setHeader("Connection", "close");
  request.maxReplyBytes = kMaxReplyBytes;
  const HttpResult result = URLConnection::sendRequest(request);
  if (result.error || !result.data || result.data->empty()) return std::nullopt;
  auto parsed = BoundedJson::value(*result.data, {.maxBytes = kMaxReplyBytes});
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::nullopt;
  return parsed;
}

bool ServiceReachability::validateUser(const platform::PlistDict& loginDetails) {
  // The key's presence is enough, whatever its value, and it is tested first, so a "Personal" plan
  // with a parent account passes.
  if (loginDetails.count("ParentAccount")) return true;
  const auto plan = loginDetails.find("Plan");
  const std::string name = plan == loginDetails.end() ? std::string() : plan->second.stringValue();
  if (name == "Personal") return false;
  if (name == "Unpaid") {
    const auto special = loginDetails.find("planspecial");
    return special != loginDetails.end() && !special->second.stringValue().empty();
  }
  return true;
}

}  // namespace velmor::daemon
