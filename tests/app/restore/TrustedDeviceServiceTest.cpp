#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/restore/TrustedDeviceCheck.h"
#include "app/restore/TrustedDeviceTransport.h"
#include "common/apphelpers/FieldCipher.h"
#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/http/HttpContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using testsupport::HttpsStandIn;
using velmor::app::TrustedDeviceCheck;
using velmor::app::TrustedDeviceTransport;

constexpr const char* kServiceKey = "Kq7!fieldKey0042";

// The three routes over verified TLS: the stand-in decrypts the fields as the service does and answers an
// untrusted computer that then gives the right code.
TEST(TrustedDeviceService, AnUntrustedComputerIsTrustedWithTheMailedCode) {
  testsupport::TempDir dir;
  velmor::HttpContext context;
  context.trustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
  context.defaultTimeout = std::chrono::seconds(10);
  context.proxySettingsPath = dir.file("no-proxy.plist");
  velmor::HttpContext::setCurrent(context);

  HttpsStandIn service;
  auto credentialsOk = [](const HttpsStandIn::Recorded& request) {
    const json body = json::parse(request.body, nullptr, false);
    return body.is_object() &&
           velmor::FieldCipher(kServiceKey).decryptField(body.value("username", "")) == std::optional<std::string>("ann@example.com") &&
           velmor::FieldCipher(kServiceKey).decryptField(body.value("password", "")) == std::optional<std::string>("s3cret");
  };
  service.handle(TrustedDeviceCheck::kCheckPath, [&](const HttpsStandIn::Recorded& request) {
    if (!credentialsOk(request)) return HttpsStandIn::Reply(401, R"({"message":"ERROR"})");
    return HttpsStandIn::Reply(200, R"({"message":"ERROR","desc":{"is_trusted":false}})");
  });
  service.handle(TrustedDeviceCheck::kSendPath, [&](const HttpsStandIn::Recorded& request) {
    return credentialsOk(request) ? HttpsStandIn::Reply(200, R"({"message":"SUCCESS","email":"a***@example.com"})")
                                  : HttpsStandIn::Reply(401, "{}");
  });
  service.handle(TrustedDeviceCheck::kVerifyPath, [&](const HttpsStandIn::Recorded& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!credentialsOk(request)) return HttpsStandIn::Reply(401, "{}");
    return body.value("otp", "") == "123456" ? HttpsStandIn::Reply(200, R"({"message":"SUCCESS"})")
                                              : HttpsStandIn::Reply(200, R"({"message":"ERROR","desc":"INVALID_OTP"})");
  });

  std::vector<std::string> traces;
  TrustedDeviceCheck check(TrustedDeviceTransport::make(service.url(""), dir.file("no-proxy.plist")), kServiceKey,
                           [] { return velmor::app::DKUtility::randomDataOfLength(16); },
                           [&](const std::string& line) { traces.push_back(line); });
  const TrustedDeviceCheck::Account account{"ann@example.com", "s3cret"};
  EXPECT_EQ(check.checkForTrustedIP(account), TrustedDeviceCheck::kNotTrusted);
  std::string error;
  std::optional<std::string> email;
  ASSERT_TRUE(check.sendTrustedOTPToEmail(account, false, error, email)) << error;
  EXPECT_EQ(email, "a***@example.com");
  EXPECT_FALSE(check.validateOtpCode(account, "000000", error));
  EXPECT_EQ(error, TrustedDeviceCheck::kInvalidCode);
  EXPECT_TRUE(check.validateOtpCode(account, "123456", error));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    const auto type = request.headers.find("Content-Type");
    ASSERT_NE(type, request.headers.end());
    EXPECT_EQ(type->second, "application/json");
    EXPECT_EQ(request.body.find("s3cret"), std::string::npos);  // the fields travel encrypted
  }
  // A fresh R per request: the same user name never reads the same twice.
  EXPECT_NE(json::parse(requests[0].body)["username"], json::parse(requests[1].body)["username"]);
  for (const auto& line : traces) EXPECT_EQ(line.find("a***@example.com"), std::string::npos) << line;
}

}  // namespace
