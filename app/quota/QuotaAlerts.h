// The quota area's two panels: the question before an older account's recalculation and the storage-full
// warning ("Upgrade" 1, "Continue" 0), with their texts, title and icon. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "common/widgets/AlertPaneWindowController.h"

namespace velmor::app {

class QuotaAlerts {
 public:
  static std::string recalculationMessage();
  static std::string exceededMessage();
  static std::unique_ptr<widgets::AlertPaneWindowController> recalculationPanel();
  static std::unique_ptr<widgets::AlertPaneWindowController> exceededPanel();
  // The panel shown without blocking (for pictures), or modally; the click's result.
  static int show(widgets::AlertPaneWindowController& panel, const std::string& message, const std::string& title,
                  bool modal);
  static std::string recalculationTitle();
  static std::string exceededTitle();
};

}  // namespace velmor::app
