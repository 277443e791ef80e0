/*
 * Answers the tool tip wake-up hint from the user's settings, falling back to 50 ms when the
 * stored value is missing, not a number or negative; other hints pass through.
 */
#include "app/shell/ToolTipDelayStyle.h"

#include <QSettings>

namespace velmor::app {

int ToolTipDelayStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
  if (hint == SH_ToolTip_WakeUpDelay) {
    bool ok = false;
    const int delay = QSettings().value(QLatin1String(kSettingsKey), kInitialToolTipDelay).toInt(&ok);
    return ok && delay >= 0 ? delay : kInitialToolTipDelay;
  }
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace velmor::app
