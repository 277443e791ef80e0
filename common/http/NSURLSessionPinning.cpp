/*
 * Sends one blocking test POST and turns its outcome into a bool. The context and the proxy
 * settings file are read afresh on each call, combined with the pinned root held by the object
 * into the transfer options, and the outcome is traced before it is returned.
 */
#include "common/http/NSURLSessionPinning.h"

#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpTrace.h"
#include "common/http/ProxySettings.h"

namespace velmor {

namespace {

// The settings as read, for the trace: every key but the password.
std::string describeWithoutPassword(const platform::PlistDict& dict) {
  std::string out = "{";
  for (const auto& [key, value] : dict) {
    // The user name and address do reach the trace; only this key is skipped.
    if (key == "ProxyPassword") continue;
    out += " " + key + " = " + value.stringValue() + ";";
  }
  return out + " }";
}

}  // namespace

bool NSURLSessionPinning::synchronousRequest() {
  const HttpContext context = HttpContext::current();
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + context.pingHost + "/";
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");

  // Read apart from load and used for the trace alone. load also checks the file's owner, so a
  // file of uid 501 read by a process of uid 502 is traced in full while the request goes out
  // without a proxy.
  const std::optional<platform::PlistDict> dict = ProxySettings::readFile(context.proxySettingsPath);
  const ProxySettings proxy = ProxySettings::load(context.proxySettingsPath);
  std::optional<std::pair<std::string, std::string>> credentials;
  if (proxy.hasCredentials()) credentials = std::make_pair(proxy.userName, proxy.password);
  TransferOptions options = TransferOptions::forRequest(request, context, proxy, credentials);
  options.pinnedRoot = rootCertificateData_;
  if (context.clientIdentity) options.identity = context.clientIdentity();

  HttpTrace::log(TraceChannel::AppInterface,
                 "TESTLOG: Proxy settings : " + (dict ? describeWithoutPassword(*dict) : std::string("(none)")) + " ");
  const HttpResult result = CurlTransfer::perform(request, options).result;
  // 0 stands for no response at all, such as a failed connection.
  const long status = result.response ? result.response->statusCode : 0;
  // Stricter than a general success: a 204 fails the test.
  if (status == 200 && result.ok()) {
    HttpTrace::log(TraceChannel::AppInterface,
                   "VELMOR-SSL-PINNING :: Successs with statuscode : " + std::to_string(status) + " ");
    return true;
  }
  HttpTrace::log(TraceChannel::AppInterface,
                 "VELMOR-SSL-PINNING :: Failed with statuscode : " + std::to_string(status) + " ");
  if (result.error && result.error->kind != HttpError::Kind::Status)
    HttpTrace::log(TraceChannel::AppInterface, "VELMOR-SSL-PINNING :: " + result.error->description);
  return false;
}

}  // namespace velmor
