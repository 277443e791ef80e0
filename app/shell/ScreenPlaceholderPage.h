// The page a screen of the main window shows until that screen is built: its name and a line saying what it
// will hold. GUI thread only.
#pragma once

#include <QWidget>
#include <string_view>

namespace velmor::app {

class ScreenPlaceholderPage : public QWidget {
  Q_OBJECT

 public:
  // The name is a key of the localized table.
  explicit ScreenPlaceholderPage(std::string_view name, QWidget* parent = nullptr);
};

}  // namespace velmor::app
