// The scheduled job's progress window: the status and file lines, the plain and the file-count layouts of
// the times and counts, the percentage bar and text, the indicator shown until figures arrive, the speed,
// the hidden bandwidth row, and the pause-or-resume and stop buttons. Thin: ScheduleProgress decides what
// it shows. The pause button carries its tag (1 pauses, 0 resumes) and the name of its image. Main thread.
#pragma once

#include <functional>
#include <string>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace velmor::monitor {

class ScheduleProgressWindow : public QWidget {
 public:
  ScheduleProgressWindow();

  QLabel* scProceesStatus = nullptr;
  QLabel* scFilePath = nullptr;
  QLabel* scElapsedTime = nullptr;
  QLabel* scEstimatedTime = nullptr;
  QWidget* scProgressStatusView_Dedup = nullptr;
  QLabel* scElapsedTime_Dedup = nullptr;
  QLabel* scEstimatedTime_Dedup = nullptr;
  QLabel* scRemaingFiles_Dedup = nullptr;
  QLabel* scCompletedFiles_Dedup = nullptr;
  QLabel* scElapsedTime_NetworkDrive = nullptr;
  QLabel* scPercentageText = nullptr;
  QProgressBar* scLevelIndicator = nullptr;
  QProgressBar* scProgressIndicator1 = nullptr;
  QLabel* scSpeedText = nullptr;
  QPushButton* scPauseButton = nullptr;
  QPushButton* scStopButton = nullptr;
  QWidget* scBandwidthRow = nullptr;

  // The file line: shortened in its middle to the line's width, whole in its tooltip.
  void setFilePath(const QString& text);
  // The pause button's image ("VD_pause" or "VD_resume"), tooltip and tag together.
  void setPauseButton(const std::string& image, const std::string& toolTip, int tag);
  int pauseButtonTag() const { return pauseTag_; }
  const std::string& pauseButtonImage() const { return pauseImage_; }

  // The buttons' clicks: the pause button's tag, and the stop.
  std::function<void(int)> onPauseResume;
  std::function<void()> onStop;

 private:
  int pauseTag_ = 1;
  std::string pauseImage_ = "VD_pause";
};

}  // namespace velmor::monitor
