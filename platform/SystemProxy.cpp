/*
 * Asks libproxy for the proxies of an address and returns the first answer that parses to a host
 * and port. The library is loaded once into a process-wide instance, and its factory pointer
 * doubles as the sign that lookups are possible.
 */
#include "platform/SystemProxy.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// libproxy 0.4's C interface, looked up at run time so that a system without it still runs.
struct LibProxy {
  using New = void* (*)();
  using Get = char** (*)(void*, const char*);
  using FreeProxies = void (*)(char**);
  void* factory = nullptr;
  Get get = nullptr;
  FreeProxies freeProxies = nullptr;
  std::mutex mutex;

  LibProxy() {
    void* library = ::dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    const auto make = reinterpret_cast<New>(::dlsym(library, "px_proxy_factory_new"));
    get = reinterpret_cast<Get>(::dlsym(library, "px_proxy_factory_get_proxies"));
    freeProxies = reinterpret_cast<FreeProxies>(::dlsym(library, "px_proxy_factory_free_proxies"));
    // The factory is made only when lookups can work too, so a non-null factory guarantees that
    // get is set. freeProxies may still be null.
    if (make && get) factory = make();
  }

  static LibProxy& instance() {
    static LibProxy library;
    return library;
  }
};

}  // namespace

std::optional<SystemProxy::Proxy> SystemProxy::parse(const std::string& answer) {
  const auto scheme = answer.find("://");
  if (scheme == std::string::npos || answer.compare(0, scheme, "direct") == 0) return std::nullopt;
  std::string rest = answer.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // The last colon splits off the port, as an IPv6 host has colons itself: "[::1]:3128" gives
  // "::1" and "3128" once the brackets are removed.
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  std::string host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return Proxy{host, rest.substr(colon + 1)};
}

std::optional<SystemProxy::Proxy> SystemProxy::proxyFor(const std::string& url) const {
  LibProxy& library = LibProxy::instance();
  if (!library.factory) return std::nullopt;
  std::lock_guard lock(library.mutex);
  char** answers = library.get(library.factory, url.c_str());
  if (!answers) return std::nullopt;
  std::optional<Proxy> found;
  // The loop runs on after a find because, without the library's own release function, each string
  // must be freed here before the array.
  for (char** answer = answers; *answer; ++answer) {
    if (!found) found = parse(*answer);
    if (!library.freeProxies) std::free(*answer);
  }
  if (library.freeProxies) library.freeProxies(answers);
  else std::free(answers);
  return found;
}

std::optional<SystemProxy::Proxy> SystemProxy::proxyForHost(const std::string& host) const {
  if (auto proxy = proxyFor("https://" + host + "/")) return proxy;
  return proxyFor("http://" + host + "/");
}

}  // namespace platform
