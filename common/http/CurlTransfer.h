// Sends requests over libcurl with OpenSSL: peer and host verification always on, https only (redirects
// included), the proxy with its own credentials (never a request header), the client certificate from
// memory, and for pinned requests the pinned root as the only trust anchor with the top of the verified
// chain compared to it. send() runs the attempts and re-sends on the calling thread.
// Stateless; safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/foundation/ClientIdentity.h"
#include "common/http/HttpRequest.h"
#include "common/http/HttpResult.h"

namespace velmor {

struct HttpContext;
struct ProxySettings;

struct TransferOptions {
  struct Proxy {
    std::string host;
    std::string port;
    std::optional<std::pair<std::string, std::string>> credentials;  // user name, password
  };
  std::optional<Proxy> proxy;
  std::optional<ClientIdentity> identity;
  // Base64 DER of the only trust anchor; set for pinned requests (an empty text fails them).
  std::optional<std::string> pinnedRoot;
  std::string trustAnchorsPem;  // replaces the system CA bundle for unpinned requests when set
  std::string extraTrustAnchorsPem;  // added to the system CA bundle for unpinned requests
  std::string userAgent;
  std::chrono::milliseconds timeout{60000};
  // Polled during the transfer; true ends it with a Cancelled error.
  std::function<bool()> shouldCancel;
  // Streaming: the final response head (before its first bytes) and each chunk of bytes. A streamed body is
  // not kept: the result's data stays empty.
  std::function<void(const HttpResponse&)> onResponse;
  std::function<void(std::string_view)> onData;

  // Options from a context for one request: its time-out, pinning by host, the proxy of the settings (with
  // credentials only when given), trust anchors and user agent. The identity is left to the caller.
  static TransferOptions forRequest(const HttpRequest& request, const HttpContext& context,
                                    const ProxySettings& proxy,
                                    std::optional<std::pair<std::string, std::string>> credentials);
};

struct ResendPolicy {
  int maxResends = 0;             // further attempts after the first
  bool resendOnStatus = false;    // also after an answer outside 200-299
};

class CurlTransfer {
 public:
  struct Outcome {
    HttpResult result;
    bool requestSent = false;  // the request may have reached the server
  };

  // One attempt.
  static Outcome perform(const HttpRequest& request, const TransferOptions& options);

  // Attempts until success or the policy is spent. A request that may have reached the server is re-sent
  // only when it is idempotent; cancelled and invalid requests are never re-sent. onFailure sees every
  // failed attempt, with whether another attempt follows; counter counts the re-sends and is not reset.
  static HttpResult send(const HttpRequest& request, const TransferOptions& options, const ResendPolicy& policy,
                         int& counter,
                         const std::function<void(const HttpError& error, bool willResend)>& onFailure = {});

  // Whether a failed attempt may be tried again under the rules above (without the counter).
  static bool mayResend(const HttpRequest& request, const Outcome& outcome, bool resendOnStatus);

  // The host of an URL, lower-cased, without port or brackets; empty when there is none.
  static std::string hostOf(std::string_view url);
};

}  // namespace velmor
