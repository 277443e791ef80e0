// Which of the Restore tab's three panes (the restore-set table, the progress pane, the versions pane)
// stands beside the tree, the controls shown with it, whether the divider may be dragged, and the split
// view's frame. The view applies the layout; the decisions are kept here. Main thread only.
#pragma once

namespace velmor::app {

class RestorePanes {
 public:
  enum class Pane { None, RestoreSet, Progress, Versions };
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  struct Layout {
    Pane pane = Pane::None;
    bool restoreControlsShown = true;  // the Restore button, the destination button and label
    bool spinnerShown = true;
    bool dividerDraggable = false;
    bool miniProgressShown = false;
    bool sourceSwitchShown = true;
  };
  // The account facts the layout depends on.
  struct Account {
    bool isZTSUser = true;
    bool isPrivateCloud = false;
    bool isDedupServer = false;
  };

  static constexpr double kProgressHeight = 140;
  static constexpr double kVersionsHeight = 220;
  static constexpr double kDividerPosition = 340;

  explicit RestorePanes(Account account) : account_(account) {}
  // The signed-in account's facts; the layout shown stays until the next change.
  void setAccount(Account account) { account_ = account; }

  const Layout& layout() const { return layout_; }
  bool shouldRestoreSetViewHidden() const { return shouldRestoreSetViewHidden_; }

  // The split view's frame beside a pane, from its superview's frame.
  Rect frameFor(Pane pane, const Rect& superFrame) const;

  // Lays in the restore-set table; on a dedup server it is only kept. Answers whether it was laid in.
  bool setRestoresetView();
  void removeRestoresetView();
  // Removes the table when its file is missing.
  void showAndHideRestoreSetView(bool restoreSetFileExists);

  void setProgressView();
  void showProgressView();
  void removeProgressView();
  // The pane's own hide and show; restoreSetFileExists: the current source's restore-set file.
  void toggleProgressView(bool hidden, bool restoreSetFileExists);

  void setVersionView();
  void showVersionView(bool restoreRunning);
  // The table comes back when there is a restore set to show (or no account is signed in).
  void removeVersionView(bool signedIn, bool restoreSetFileExists);

 private:
  Account account_;
  Layout layout_;
  bool shouldRestoreSetViewHidden_ = false;
};

}  // namespace velmor::app
