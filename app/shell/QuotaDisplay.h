// What the shell hands the quota display of the main window at a sign-in: the label's text, the bar's
// value and the sizes in megabytes ({"TOTALQUOTASIZE", "USEDQUOTASIZE"}) for the quota state, by the
// account's form. The display itself is its own screen's; these defaults do nothing. Main thread only.
#pragma once

#include <string>

#include "platform/PlistValue.h"

namespace velmor::app {

class QuotaDisplay {
 public:
  virtual ~QuotaDisplay() = default;
  virtual void setQuotaLabel(const std::string& text) { (void)text; }
  virtual void setQuotaBar(double percent) { (void)percent; }
  virtual void updateQuotaDetails(const platform::PlistDict& sizes) { (void)sizes; }
  virtual void updateQuotaDetailsForRsync(const platform::PlistDict& sizes) { (void)sizes; }
  // The account's quota kept up to date from now on: asked of the server for a storage-service account,
  // the stored one reloaded on a timer for the others.
  virtual void startQuotaDisplay(bool storageService) { (void)storageService; }
  // The account is signed out or blocked: its stored quota is no longer reloaded.
  virtual void stopQuotaDisplay() {}
};

}  // namespace velmor::app
