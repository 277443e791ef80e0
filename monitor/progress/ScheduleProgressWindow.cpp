/*
 * Builds a fixed-width Qt window for a job's progress and leaves its texts and figures to outside
 * code, which sets them through the public widget pointers. The constructor lays the rows out from
 * top to bottom, hides only the bandwidth row and puts the pause button in its pausing state.
 * Clicks leave through two callbacks, either of which may be unset. The tag stored by
 * setPauseButton() is what the next click on that button passes on.
 */
#include "monitor/progress/ScheduleProgressWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

namespace velmor::monitor {

ScheduleProgressWindow::ScheduleProgressWindow() : QWidget(nullptr, Qt::Window) {
  setObjectName(QStringLiteral("ScheduleProgressWindow"));
  // Leaves 40 pixels beside the file line's 420 for the layout's margins.
  setFixedWidth(460);
  // The device colour of the monitor's windows.
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  setPalette(colours);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  scProceesStatus = new QLabel(this);
  QFont bold = scProceesStatus->font();
  bold.setBold(true);
  scProceesStatus->setFont(bold);
  scFilePath = new QLabel(this);
  scFilePath->setTextInteractionFlags(Qt::NoTextInteraction);
  // Equal minimum and maximum pin the line at 420 pixels, so a long path cannot push the layout
  // wider, and setFilePath() has a width to shorten to before the window has been laid out.
  scFilePath->setMinimumWidth(420);
  scFilePath->setMaximumWidth(420);
  column->addWidget(scProceesStatus);
  column->addWidget(scFilePath);

  auto* plain = new QHBoxLayout;
  scElapsedTime = new QLabel(this);
  scEstimatedTime = new QLabel(this);
  plain->addWidget(scElapsedTime);
  plain->addWidget(scEstimatedTime);
  column->addLayout(plain);

  // The grid has a widget of its own, so one show or hide takes its five labels along; the two
  // plain labels above sit in a bare layout and are switched singly.
  scProgressStatusView_Dedup = new QWidget(this);
  auto* counts = new QGridLayout(scProgressStatusView_Dedup);
  counts->setContentsMargins(0, 0, 0, 0);
  scElapsedTime_Dedup = new QLabel(scProgressStatusView_Dedup);
  scEstimatedTime_Dedup = new QLabel(scProgressStatusView_Dedup);
  scRemaingFiles_Dedup = new QLabel(scProgressStatusView_Dedup);
  scCompletedFiles_Dedup = new QLabel(scProgressStatusView_Dedup);
  scElapsedTime_NetworkDrive = new QLabel(scProgressStatusView_Dedup);
  counts->addWidget(scElapsedTime_Dedup, 0, 0);
  // Shares cell 0,0 with scElapsedTime_Dedup. The grid does not choose between them: shown
  // together they would be drawn over each other.
  counts->addWidget(scElapsedTime_NetworkDrive, 0, 0);
  counts->addWidget(scEstimatedTime_Dedup, 0, 1);
  counts->addWidget(scRemaingFiles_Dedup, 1, 0);
  counts->addWidget(scCompletedFiles_Dedup, 1, 1);
  column->addWidget(scProgressStatusView_Dedup);

  auto* bar = new QHBoxLayout;
  scLevelIndicator = new QProgressBar(this);
  scLevelIndicator->setRange(0, 100);
  scLevelIndicator->setTextVisible(false);
  scProgressIndicator1 = new QProgressBar(this);
  // An empty range (0 to 0) makes QProgressBar show a busy animation instead of a share done.
  scProgressIndicator1->setRange(0, 0);
  scProgressIndicator1->setTextVisible(false);
  scPercentageText = new QLabel(this);
  scPercentageText->setMinimumWidth(48);
  // Both bars have stretch 1, so when one is hidden the other takes the whole space up to the
  // percentage text.
  bar->addWidget(scLevelIndicator, 1);
  bar->addWidget(scProgressIndicator1, 1);
  bar->addWidget(scPercentageText);
  column->addLayout(bar);

  scSpeedText = new QLabel(this);
  column->addWidget(scSpeedText);

  // The bandwidth row stays hidden: the scheduled job keeps the person's own setting.
  scBandwidthRow = new QWidget(this);
  auto* bandwidth = new QHBoxLayout(scBandwidthRow);
  bandwidth->addWidget(new QLabel(QStringLiteral("Bandwidth"), scBandwidthRow));
  bandwidth->addWidget(new QSlider(Qt::Horizontal, scBandwidthRow));
  column->addWidget(scBandwidthRow);
  scBandwidthRow->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  scPauseButton = new QPushButton(this);
  scStopButton = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), QStringLiteral("&Stop"), this);
  scStopButton->setToolTip(QStringLiteral("Stop backup operation"));
  buttons->addWidget(scPauseButton);
  buttons->addWidget(scStopButton);
  column->addLayout(buttons);
  setPauseButton("VD_pause", "Pause backup operation", 1);

  QObject::connect(scPauseButton, &QPushButton::clicked, this, [this] {
    // The tag is read at the click, not when the signal is connected, so the latest
    // setPauseButton() counts.
    if (onPauseResume) onPauseResume(pauseTag_);
  });
  QObject::connect(scStopButton, &QPushButton::clicked, this, [this] {
    if (onStop) onStop();
  });
}

void ScheduleProgressWindow::setFilePath(const QString& text) {
  scFilePath->setToolTip(text);
  // Measured in the label's own font: a text 300 pixels wide stays whole, one of 600 loses its
  // middle and keeps the start of the path and the file name.
  scFilePath->setText(scFilePath->fontMetrics().elidedText(text, Qt::ElideMiddle, scFilePath->maximumWidth()));
}

void ScheduleProgressWindow::setPauseButton(const std::string& image, const std::string& toolTip, int tag) {
  pauseImage_ = image;
  pauseTag_ = tag;
  // Any image name but "VD_pause" gives the resume look. The tag is not checked against the image,
  // so the caller must pass a matching pair.
  const bool pause = image == "VD_pause";
  scPauseButton->setIcon(style()->standardIcon(pause ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  scPauseButton->setText(pause ? QStringLiteral("&Pause") : QStringLiteral("&Resume"));
  scPauseButton->setToolTip(QString::fromStdString(toolTip));
}

}  // namespace velmor::monitor
