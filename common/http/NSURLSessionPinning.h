// The proxy gate's test request: an https POST to "/" of the ping host through the configured proxy (with
// its credentials), accepted only when the chain ends in the pinned root and the answer is 200.
// One test per object; synchronousRequest blocks the calling thread until the answer or the time-out.
#pragma once

#include <string>

namespace velmor {

class NSURLSessionPinning {
 public:
  NSURLSessionPinning() = default;

  void setRootCertificateData(std::string base64Der) { rootCertificateData_ = std::move(base64Der); }
  const std::string& rootCertificateData() const { return rootCertificateData_; }

  // True when the test passed.
  bool synchronousRequest();

 private:
  std::string rootCertificateData_;
};

}  // namespace velmor
