#include "common/foundation/UrlRedaction.h"

#include <gtest/gtest.h>

namespace {

using namespace velmor;

TEST(UrlRedactionTest, DropsUserInformationQueryAndFragment) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://console.example/session?token=s3cr3t&x=1", "https://console.example/session?<redacted>"},
      {"https://h.example:8443/a/b?st=1&c=2", "https://h.example:8443/a/b?<redacted>"},
      {"https://user:pass@proxy.example:8080/a", "https://proxy.example:8080/a"},
      {"https://user:pw@h.example/a", "https://h.example/a"},
      {"https://u@h.example?x=1", "https://h.example?<redacted>"},
      {"https://h.example/a#frag", "https://h.example/a"},
      {"https://h.example/plain", "https://h.example/plain"},
      {"https://h.example", "https://h.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactUrl(c.url), c.expected) << c.url;
}

TEST(UrlRedactionTest, RedactsEveryUrlInAText) {
  EXPECT_EQ(redactUrlsInText("failed loading https://u:p@h.example/x?st=abc (timeout) and ftp://h2/y?k=v"),
            "failed loading https://h.example/x?<redacted> (timeout) and ftp://h2/y?<redacted>");
  EXPECT_EQ(redactUrlsInText("no url :// here"), "no url :// here");
}

}  // namespace
