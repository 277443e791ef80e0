// The tab list's header notice of a save: "Changes saved" after the person saves, for long enough to be
// read however soon the save asks it away, or "Not saved." with the daemon's reason, which stays until its
// close button is pressed or a later save lands; also a note the program leaves the person (a schedule it
// made), which stays until closed or a save is told. Main thread.
#pragma once

#include <chrono>
#include <string>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace velmor::app {

class SavedNotice : public QWidget {
 public:
  explicit SavedNotice(QWidget* parent);

  // How long "Changes saved" stays at least.
  static constexpr std::chrono::milliseconds kReadableFor{4000};

  // "Changes saved" shown, or hidden (no sooner than it could be read); a refusal or a note stays.
  void setSavedShown(bool shown);
  // The daemon did not store a saved setting; the reason is its sentence.
  void showRefused(const std::string& reason);
  // A note that stays until closed: a short line, and more words in its tool tip.
  void showNote(const std::string& text, const std::string& more = {});
  std::string text() const;
  // The close button's action: hidden, refusal or not.
  void dismiss();
  QPushButton* closeButton() const { return close_; }

 private:
  QLabel* text_;
  QPushButton* close_;
  bool refusalShown_ = false;  // a refusal or a note: it stays until closed
  QElapsedTimer savedShownAt_;
  QTimer hideLater_;
};

}  // namespace velmor::app
