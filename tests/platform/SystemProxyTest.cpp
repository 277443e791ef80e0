/*
 * Checks how SystemProxy turns a proxy URL into host and port, and which proxy it picks from the
 * environment. The parsing rows need no library, while the environment test is skipped where
 * libproxy can't be loaded.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>

#include "platform/SystemProxy.h"

namespace {

using platform::SystemProxy;

TEST(SystemProxyTest, AnAnswerGivesItsHostAndPort) {
  const struct {
    const char* answer;
    std::optional<SystemProxy::Proxy> proxy;
  } cases[] = {
      {"direct://", std::nullopt},
      {"http://proxy.lan:3128", SystemProxy::Proxy{"proxy.lan", "3128"}},
      {"http://proxy.lan:3128/", SystemProxy::Proxy{"proxy.lan", "3128"}},
      {"socks5://user:pw@10.1.1.1:1080", SystemProxy::Proxy{"10.1.1.1", "1080"}},
      {"http://[fd00::1]:8080", SystemProxy::Proxy{"fd00::1", "8080"}},
      {"http://proxy.lan", std::nullopt},
      {"http://proxy.lan:", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(SystemProxy::parse(c.answer), c.proxy);
  }
}

// Without a desktop, libproxy takes the environment's proxy: the one for https comes first.
TEST(SystemProxyTest, TheEnvironmentsProxyIsFoundForHttpsBeforeHttp) {
  // The library is loaded only to see that it is there, and released at once.
  if (void* library = ::dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL)) ::dlclose(library);
  else GTEST_SKIP() << "libproxy is not installed";
  ::setenv("https_proxy", "http://secure.proxy:8443", 1);
  ::setenv("http_proxy", "http://plain.proxy:3128", 1);
  ::unsetenv("no_proxy");
  const SystemProxy proxy;
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(proxy.proxyForHost("service.example"), (SystemProxy::Proxy{"secure.proxy", "8443"}));
  EXPECT_EQ(proxy.proxyFor("http://service.example/"), (SystemProxy::Proxy{"plain.proxy", "3128"}));
  ::unsetenv("https_proxy");
  ::unsetenv("http_proxy");
}

}  // namespace
