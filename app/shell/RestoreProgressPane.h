// The running restore's progress in the Restore tab: the shell's progress pane beside the tab's tree,
// shown while the restore box is, its Stop button stopping the restore. Its bandwidth slider shows the
// account's limit that applies now, as the backup pane does, and a move of it asks the daemon to store that
// limit. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "app/restore/RestoreProgressView.h"
#include "app/shell/ProgressViewController.h"

namespace velmor::app {

class RestoreTabWidget;

class RestoreProgressPane : public RestoreProgressView, public ProgressViewDelegateProtocol {
 public:
  // stop: the pane's Stop button.
  explicit RestoreProgressPane(std::function<void()> stop);

  // The tab whose pane area shows the progress; none before the tab is made.
  void setTab(RestoreTabWidget* tab) { tab_ = tab; }
  // A restore started from another view (search, trash, trash tree) shows its pane there: starter tells
  // where the running restore came from, showIn places the pane in that view (null: every view drops it).
  void setElsewhere(std::function<RestoreProgressView::Starter()> starter,
                    std::function<void(RestoreProgressView::Starter from, QWidget* pane)> showIn) {
    starter_ = std::move(starter);
    showIn_ = std::move(showIn);
  }
  ProgressViewController& panel() { return panel_; }
  struct Bandwidth {
    // The limit that applies now, in percent, and its key.
    std::function<std::pair<long, std::string>()> current;
    // The person moved the slider to percent.
    std::function<void(const std::string& key, long percent)> change;
  };
  void setBandwidth(Bandwidth bandwidth) { bandwidth_ = std::move(bandwidth); }
  // The pane's Pause (true) and Resume (false) of the running restore.
  void setPause(std::function<void(bool pause)> pause) { pause_ = std::move(pause); }
  // The tab list's restore box: shown while the running restore's pane is away, with its percentage.
  struct MiniBox {
    std::function<void(bool hidden)> setHidden;
    std::function<void(const std::string& percentage)> setPercentage;
  };
  void setMiniBox(MiniBox box) { miniBox_ = std::move(box); }

  void showMiniProgress(bool shown, const std::string& text) override;
  void resetPane() override;
  // The pane put away (its Hide, a tick in the trash tree, or the tab list leaving it): the restore goes on,
  // its pane stays away, the tab list's box showing its progress, until the restore ends or comes back.
  void putAway();
  // The tab list's box was clicked: the running restore's pane is shown again in the view it started from.
  void bringBack();
  bool restoreRuns() const { return running_; }
  void setSpinning(bool spinning) override;
  void showStopButton(bool shown) override { panel_.setHiddenStopButton(!shown); }
  void showPauseButton(bool shown) override { panel_.setHiddenPauseButton(!shown); }
  void setPercentage(const std::string& percentage) override { panel_.setPercentage(percentage); }
  void setEstimatedTime(const std::string& text) override { panel_.setEstimatedTime(text); }
  void setTransferSpeed(const std::string& text) override { panel_.setSpeedtext(text); }
  void setElapsedTime(const std::string& text) override { panel_.setElapsedTime(text); }
  void setFileLine(const std::string& text) override { panel_.setFilePath(text); }
  void setStatus(const std::string& text) override { panel_.showProgressStatus(text); }
  void hidePane() override { showMiniProgress(false, {}); }

  void sendBandwidthchaged(long percent) override;
  void pauseProcess(ProgressViewController* /*panel*/) override {
    if (pause_) pause_(true);
  }
  void resumeProcess(ProgressViewController* /*panel*/) override {
    if (pause_) pause_(false);
  }
  void stopProcess(ProgressViewController* /*panel*/) override {
    if (stop_) stop_();
  }
  void toggleProgressView(ProgressViewController* /*panel*/, bool setHidden) override {
    if (setHidden) putAway();
  }

 private:
  // The slider stands at the stored limit.
  void showBandwidth();
  void hideMiniBox(bool hidden) {
    if (miniBox_.setHidden) miniBox_.setHidden(hidden);
  }

  std::function<void()> stop_;
  std::function<void(bool pause)> pause_;
  Bandwidth bandwidth_;
  std::string bandwidthKey_;
  ProgressViewController panel_;
  RestoreTabWidget* tab_ = nullptr;
  bool putAway_ = false;
  // A restore runs (its progress is shown); the last percentage text it showed.
  bool running_ = false;
  std::string percentage_;
  MiniBox miniBox_;
  std::function<RestoreProgressView::Starter()> starter_;
  std::function<void(RestoreProgressView::Starter from, QWidget* pane)> showIn_;
};

}  // namespace velmor::app
