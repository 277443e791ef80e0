// The monitor's general message window: the product's name as its title line, the application's icon, the
// message, and one button that closes it. Shown in front of every other program's windows. Main thread.
#pragma once

#include <string>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace velmor::monitor {

class GeneralMessageWindow : public QWidget {
 public:
  GeneralMessageWindow();

  // `displayWindowWithAlertMsg:`: the title field, the text, then key and in front.
  void display(const std::string& title, const std::string& text);

  QLabel* mAlertMessageTitleField = nullptr;
  QLabel* mAlertMessageTextField = nullptr;
  QLabel* mApplicationIcon = nullptr;
  QPushButton* okButton = nullptr;
};

}  // namespace velmor::monitor
