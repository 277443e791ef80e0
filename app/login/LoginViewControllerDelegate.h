// What the login screen tells the shell: a completed sign-in with its two records, and the end of a
// sign-out. Empty defaults; the shell implements it. Main thread only.
#pragma once

#include "platform/PlistValue.h"

namespace velmor::app {

class LoginViewControllerDelegate {
 public:
  virtual ~LoginViewControllerDelegate() = default;
  virtual void loginSuccessfulWithDetails(const platform::PlistDict& /*userDetails*/,
                                          const platform::PlistDict& /*accountDetails*/) {}
  virtual void onDisconnect() {}
};

}  // namespace velmor::app
