// The tab list's header notice of a save: "Changes saved" for a moment after the person saves, or "Not
// saved." with the daemon's reason, which stays until its close button is pressed or a later save lands.
// Main thread.
#pragma once

#include <string>

#include <QWidget>

class QLabel;
class QPushButton;

namespace velmor::app {

class SavedNotice : public QWidget {
 public:
  explicit SavedNotice(QWidget* parent);

  // "Changes saved" shown, or hidden; a refusal shown stays when hidden.
  void setSavedShown(bool shown);
  // The daemon did not store a saved setting; the reason is its sentence.
  void showRefused(const std::string& reason);
  // The close button's action: hidden, refusal or not.
  void dismiss();
  QPushButton* closeButton() const { return close_; }

 private:
  QLabel* text_;
  QPushButton* close_;
  bool refusalShown_ = false;
};

}  // namespace velmor::app
