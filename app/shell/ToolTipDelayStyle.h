// The application's style: the platform's own, with tool tips shown after the delay the user defaults
// keep ("NSInitialToolTipDelay", in milliseconds; the start-up sets 50). GUI thread only; owned by the
// application once set.
#pragma once

#include <QProxyStyle>

namespace velmor::app {

class ToolTipDelayStyle : public QProxyStyle {
 public:
  static constexpr int kInitialToolTipDelay = 50;
  static constexpr const char* kSettingsKey = "NSInitialToolTipDelay";

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace velmor::app
