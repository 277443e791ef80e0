#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::HttpsStandIn;
using velmor::CurlTransfer;
using velmor::HttpContext;
using velmor::HttpError;
using velmor::HttpRequest;
using velmor::TransferOptions;

TEST(ExtraTrustAnchor, OnlyARootFileNoOneElseMayWriteIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the files";
  testsupport::TempDir dir;
  const std::string pem = HttpsStandIn::certificates().caCertificatePem;
  struct Case {
    const char* what;
    unsigned mode;
    uid_t owner;
    bool link;
    bool read;
  };
  const std::vector<Case> cases = {
      {"root, 0644", 0644, 0, false, true},
      {"root, 0600", 0600, 0, false, true},
      {"group may write", 0664, 0, false, false},
      {"others may write", 0646, 0, false, false},
      {"another owner", 0644, 65534, false, false},
      {"a link to a good file", 0644, 0, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.write("ca" + std::to_string(n++) + ".pem", pem);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
    std::string path = file;
    if (c.link) {
      path = file + ".link";
      std::filesystem::create_symlink(file, path);
    }
    EXPECT_EQ(HttpContext::readTrustAnchorFile(path), c.read ? pem : std::string());
  }
  EXPECT_EQ(HttpContext::readTrustAnchorFile(dir.file("missing.pem")), "");
}

TEST(ExtraTrustAnchor, TheExtraAuthorityIsTrustedBesideTheSystemStore) {
  HttpsStandIn server;
  HttpRequest request;
  request.url = server.url("/x");
  request.timeout = std::chrono::seconds(10);
  TransferOptions options;
  options.timeout = std::chrono::seconds(10);
  const auto untrusted = CurlTransfer::perform(request, options);
  ASSERT_TRUE(untrusted.result.error);
  EXPECT_EQ(untrusted.result.error->kind, HttpError::Kind::Certificate);

  options.extraTrustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
  EXPECT_TRUE(CurlTransfer::perform(request, options).result.ok());
  // Another authority does not vouch for the server.
  options.extraTrustAnchorsPem = HttpsStandIn::certificates().otherCaCertificatePem;
  EXPECT_FALSE(CurlTransfer::perform(request, options).result.ok());
}

}  // namespace
