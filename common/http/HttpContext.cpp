/*
 * Builds the settings the HTTP clients share and holds one instance of them for the process.
 * current() fills the slot from the configuration if nothing was set before, and setCurrent()
 * replaces it, both under one mutex. Callers get a copy, so a later replacement does not change
 * the context they already hold.
 */
#include "common/http/HttpContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <memory>
#include <mutex>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/User.h"
#include "common/http/ProxySettings.h"

namespace velmor {

namespace {

std::mutex& contextMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<HttpContext>& contextSlot() {
  static std::unique_ptr<HttpContext> context;
  return context;
}

// The sizes are compared first because a string_view need not end in a null byte; strncasecmp then
// stays within both.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool HttpContext::isPinnedHost(std::string_view host) const {
  for (const std::string& pinned : pinnedHosts) {
    // An empty entry would otherwise match an empty host and every host that ends in a dot.
    if (pinned.empty()) continue;
    if (equalsIgnoringCase(host, pinned)) return true;
    // For "a.example.com" (13) and "example.com" (11), index 1 is the dot, so the tail is
    // compared; "badexample.com" has a "d" at index 2 and fails. The size test keeps the index
    // from wrapping below zero.
    if (host.size() > pinned.size() && host[host.size() - pinned.size() - 1] == '.' &&
        equalsIgnoringCase(host.substr(host.size() - pinned.size()), pinned))
      return true;
  }
  return false;
}

HttpContext HttpContext::fromConfiguration() {
  HttpContext c;
  Settings& settings = Settings::shared();
  c.proxySettingsPath = ProxySettings::defaultFilePath();
  c.pinnedRootCertificate = settings.text("PinnedRootCertificate", "");
  const std::string hosts = settings.text("ServiceHosts", "");
  std::size_t start = 0;
  // "a.com, b.com" has 12 characters: the comma at 5 ends the first piece, the second runs to 12,
  // and start becomes 13, which ends the loop. Empty pieces are dropped, so an empty text gives no
  // hosts.
  while (start <= hosts.size()) {
    std::size_t end = hosts.find(',', start);
    if (end == std::string::npos) end = hosts.size();
    std::string host = hosts.substr(start, end - start);
    while (!host.empty() && host.front() == ' ') host.erase(0, 1);
    while (!host.empty() && host.back() == ' ') host.pop_back();
    if (!host.empty()) c.pinnedHosts.push_back(host);
    start = end + 1;
  }
  c.pingHost = settings.text("PingHost", "");
  c.serviceWebSite = settings.text("ServiceWebSite", "");
  if (const auto anchors = settings.text("ExtraTrustAnchorFile"); anchors && !anchors->empty())
    c.extraTrustAnchorsPem = readTrustAnchorFile(*anchors);
  c.userAgent = DKUtility::getUserAgent();
  // The certificate the program selected at start (the daemon does); none until then.
  c.clientIdentity = []() -> std::optional<ClientIdentity> {
    // Asked on each call, not when the context is built, so a certificate selected later is found
    // without a new context.
    const auto identity = User::sharedUser().getIdentityForCertificate();
    if (!identity) return std::nullopt;
    return *identity;
  };
  return c;
}

std::string HttpContext::readTrustAnchorFile(const std::string& path) {
  constexpr off_t kMaxBytes = 1 << 20;
  // O_NONBLOCK keeps the open from hanging on a FIFO before the file type is known. The checks use
  // the descriptor, so they judge the same file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  // A file others could change would let them add any authority the program then trusts.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
      st.st_size <= kMaxBytes) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Cuts the text to the bytes that arrived, so an early end or a read error leaves no trailing
    // zero bytes.
    text.resize(done);
  }
  ::close(fd);
  return text;
}

HttpContext HttpContext::current() {
  std::lock_guard lock(contextMutex());
  // Runs with the mutex held, so fromConfiguration() must not call current() or setCurrent():
  // std::mutex is not recursive.
  if (!contextSlot()) contextSlot() = std::make_unique<HttpContext>(fromConfiguration());
  return *contextSlot();
}

void HttpContext::setCurrent(HttpContext context) {
  std::lock_guard lock(contextMutex());
  contextSlot() = std::make_unique<HttpContext>(std::move(context));
}

}  // namespace velmor
