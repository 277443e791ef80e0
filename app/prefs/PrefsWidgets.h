// Small builders the preference views share: a titled group, a check box, a lock icon and the
// translation of a text. GUI thread only.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QCheckBox;
class QGroupBox;
class QLabel;
class QToolButton;
class QWidget;

namespace velmor::app {

class PrefsWidgets {
 public:
  static QString tr(std::string_view english);
  static QString qs(const std::string& text) { return QString::fromStdString(text); }
  static QGroupBox* group(std::string_view title, const char* objectName, QWidget* parent = nullptr);
  static QCheckBox* checkBox(std::string_view title, const char* objectName, QWidget* parent = nullptr);
  static QLabel* label(std::string_view text, const char* objectName, QWidget* parent = nullptr);
  // A lock mark with the administrator's tool tip, hidden at first.
  static QLabel* lockIcon(const char* objectName, QWidget* parent = nullptr);
  // A small button that shows its tool tip when pressed, for a setting whose explanation is long.
  static QToolButton* infoButton(const char* objectName, QWidget* parent = nullptr);
  // Installs QCoreApplication::translate as the preference screens' text lookup.
  static void installTranslator();
};

}  // namespace velmor::app
