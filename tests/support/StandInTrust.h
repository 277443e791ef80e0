// The requests of a test trust the HTTPS stand-ins' certificate authority (with a 10-second time-out)
// while the object lives; the process's default context returns after it. Declare it before the
// stand-ins and what talks to them. One at a time.
#pragma once

#include <chrono>

#include "common/http/HttpContext.h"
#include "tests/support/HttpsStandIn.h"

namespace testsupport {

class StandInTrust {
 public:
  StandInTrust() {
    velmor::HttpContext context;
    context.trustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
    context.defaultTimeout = std::chrono::seconds(10);
    velmor::HttpContext::setCurrent(context);
  }
  ~StandInTrust() { velmor::HttpContext::setCurrent(velmor::HttpContext{}); }
  StandInTrust(const StandInTrust&) = delete;
  StandInTrust& operator=(const StandInTrust&) = delete;
};

}  // namespace testsupport
