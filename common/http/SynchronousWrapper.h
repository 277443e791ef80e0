// The HTTP client of the quota, listing and notification scripts: one attempt, no re-send, presenting the
// account's client certificate when asked. Both sends run the transfer on the calling thread and return
// when it has ended; connectRequest hands the response, bytes and end to the delegate on that thread.
#pragma once

#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "common/http/HttpResult.h"

namespace velmor {

class SynchronousWrapperDelegate {
 public:
  virtual ~SynchronousWrapperDelegate() = default;
  virtual void connectionDidReceiveResponse(const HttpResponse& /*response*/) {}
  virtual void connectionDidReceiveData(std::string_view /*data*/) {}
  virtual void connectionDidFinishLoading() {}
  virtual void connectionDidFailWithError(const HttpError& /*error*/) {}
};

class SynchronousWrapper {
 public:
  // The delegate may be null; the caller keeps it alive while a send runs.
  explicit SynchronousWrapper(SynchronousWrapperDelegate* delegate = nullptr) : delegate_(delegate) {}

  void setUserName(std::string userName, std::string password);
  void setShouldHAndleServerTrust(bool) {}

  // The bytes that arrived (also after a failure) and the error, none after success. A proxy that
  // refuses the request for want of credentials gives kind ProxyAuthentication, code 1001, "Auth error".
  HttpResult sendSynchronousRequest(const HttpRequest& request);
  // Streams the request to the delegate; the error, none after success.
  std::optional<HttpError> connectRequest(const HttpRequest& request);

  bool isCertificateRequired() const { return certificateRequired_; }
  void setIsCertificateRequired(bool required) { certificateRequired_ = required; }

 private:
  HttpResult run(const HttpRequest& request, bool toDelegate);

  SynchronousWrapperDelegate* delegate_;
  std::optional<std::pair<std::string, std::string>> credentials_;
  bool certificateRequired_ = false;
};

}  // namespace velmor
