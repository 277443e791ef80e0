/*
 * Draws the quota area and moves it from click to figures: a click asks the host for a count,
 * answers come back through the delegate methods, and QuotaBarLabels turns them into a text and a
 * percentage for apply(). The utility's success draws nothing; it stores its figures and starts
 * the script's request, whose answer draws and falls back on the stored figures where its own are
 * zero. Replies and QuotaBarLabels work in bytes, while the stored figures and the host's cache
 * are in megabytes.
 */
#include "app/quota/QuotaBar.h"

#include <QRegularExpression>

#include <cstdlib>

#include "app/quota/QuotaAlerts.h"
#include "app/remote/ZTSQuotaController.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/widgets/DKUtilityDrawing.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {
namespace quotabardetail {

constexpr double kBytesPerMB = 1048576.0;

// One shared host whose inherited defaults do nothing, so host_ is never null and its callers need
// no check.
QuotaBarHost& idleHost() {
  static QuotaBarHost host;
  return host;
}

// A missing key gives 0, and so does text that doesn't begin with a number, because strtod then
// returns 0. Callers therefore treat 0 as "no figure".
double number(const QuotaFigures& figures, const char* key) {
  const auto it = figures.find(key);
  return it == figures.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
}

// Takes the utility's answers for the bar and adds the controller's command type, which the bar
// needs to choose the total.
struct UtilityForwarder : ZTSQuotaControllerDelegate {
  explicit UtilityForwarder(QuotaBar& owner) : bar(owner) {}
  void ZTSQuotaCalculationDidFinishSuccessfully(ZTSQuotaController& controller, const QuotaOutput& output) override {
    bar.ZTSQuotaCalculationDidFinishSuccessfully(controller.mCommandType(), output);
  }
  void ZTSQuotaCalculationDidFailWithError(const std::optional<std::string>& error, ZTSQuotaController&) override {
    bar.ZTSQuotaCalculationDidFailWithError(error);
  }
  QuotaBar& bar;
};

void place(QWidget* widget, const QuotaFrame& frame) {
  widget->setGeometry(frame.x, frame.y, frame.width, frame.height);
  widget->setHidden(frame.hidden);
}

}  // namespace quotabardetail

using quotabardetail::kBytesPerMB;

QuotaBar::QuotaBar(QWidget* parent) : QWidget(parent), host_(&quotabardetail::idleHost()) {
  setFixedSize(QuotaBarLayout::kAreaWidth, QuotaBarLayout::kAreaHeight);
  spinner_ = new QProgressBar(this);
  // Equal minimum and maximum make Qt show a busy bar without a value.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->hide();
  label_ = new QLabel(this);
  // One line: its row is wide enough for the figures.
  label_->setWordWrap(false);
  label_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  QFont small = label_->font();
  small.setPointSize(9);
  label_->setFont(small);
  indicator_ = new QProgressBar(this);
  indicator_->setRange(0, 100);
  indicator_->setValue(0);
  indicator_->setTextVisible(false);
  percentage_ = new QLabel(QStringLiteral("0%"), this);
  percentage_->setAlignment(Qt::AlignCenter);
  percentage_->setFont(small);
  upgrade_ = new QPushButton(this);
  widgets::DKUtility::setButton(upgrade_, DKLocalizedString("Upgrade"), Qt::white, "Helvetica", 10, Qt::AlignCenter,
                                40);
  upgrade_->setToolTip(QString::fromStdString(DKLocalizedString("Upgrade to a higher storage plan")));
  // Appended to the present style sheet, so that what setButton may have put there is kept.
  upgrade_->setStyleSheet(upgrade_->styleSheet() + QStringLiteral("background-color: %1; border-radius: 4px;")
                                                       .arg(widgets::DKUtility::backgroundColorForButtons().name()));
  clickArea_ = new widgets::EventCatcherView(this);
  clickArea_->setDelegate(this);
  defaults_ = QuotaBarLayout::defaultFrames();
  applyFrames(defaults_);
  connect(upgrade_, &QPushButton::clicked, this, [this] { host_->upgrade(); });
  utilityDelegate_ = std::make_shared<quotabardetail::UtilityForwarder>(*this);
  scheduleDailyCheck();
}

QuotaBar::~QuotaBar() {
  // The click area is a child widget and is deleted only after this body, by the QWidget
  // destructor, so it must let go of the bar first.
  clickArea_->setDelegate(nullptr);
  if (daily_) clock_->cancel(*daily_);
}

void QuotaBar::setHost(QuotaBarHost* host) { host_ = host ? host : &quotabardetail::idleHost(); }

void QuotaBar::setClock(std::shared_ptr<platform::Clock> clock) {
  // The wake-up's id belongs to the old clock, so it is cancelled there before clock_ is replaced.
  if (daily_) clock_->cancel(*daily_);
  daily_.reset();
  clock_ = std::move(clock);
  scheduleDailyCheck();
}

// Each run books the next one, a day after it. The work is handed to the main queue, where the
// widget's state may be touched.
void QuotaBar::scheduleDailyCheck() {
  daily_ = clock_->callAt(clock_->now() + kDailyCheck, [this, alive = std::weak_ptr<bool>(alive_)] {
    platform::DispatchQueue::main()->async([this, alive] {
      // alive_ dies with the bar, so a failed lock means `this` is gone. The test must stay ahead
      // of any use of a member.
      if (!alive.lock()) return;
      allowUserToCheckQuotaOnceInADay();
      scheduleDailyCheck();
    });
  });
}

void QuotaBar::applyFrames(const QuotaFrames& frames) {
  current_ = frames;
  quotabardetail::place(label_, frames.label);
  quotabardetail::place(clickArea_, frames.clickArea);
  quotabardetail::place(indicator_, frames.indicator);
  quotabardetail::place(percentage_, frames.percentage);
  quotabardetail::place(upgrade_, frames.upgrade);
  spinner_->setGeometry(frames.spinner.x, frames.spinner.y, frames.spinner.width, frames.spinner.height);
  // The spinner may be hidden by a layout but is not shown by one, unlike the other controls,
  // since its visibility tells whether a count is running.
  if (frames.spinner.hidden) spinner_->hide();
  // Raised last so that it lies over the label and gets the clicks made there.
  clickArea_->raise();
}

void QuotaBar::resetFramesBeforeUpdatingFrames() {
  applyFrames(defaults_);
  spinner_->show();
}

void QuotaBar::setButtonFrameAccordingToUserType(const std::string& kind, bool storageService, bool privateCloud) {
  // The reset below shows the spinner, so its state is read first and put back at the end; a new
  // layout neither starts nor stops it.
  const bool spinning = spinnerShown();
  resetFramesBeforeUpdatingFrames();
  applyFrames(QuotaBarLayout::forAccount(defaults_, kind, storageService, privateCloud).frames);
  spinner_->setVisible(spinning);
}

void QuotaBar::setQuotaLabel(const std::string& text) {
  // A size never breaks between its number and its unit, should a long text wrap elsewhere.
  static const QRegularExpression kSize(QStringLiteral("(\\d) (bytes|[KMGTP]?B)\\b"));
  // In "51.53 MB of 1 GB used" the spaces before MB and GB become no-break spaces and the other
  // three stay. Code that compares the label's text must expect U+00A0.
  label_->setText(QString::fromStdString(text).replace(kSize, QStringLiteral("\\1\u00A0\\2")));
}

// Only the bar is limited to 0 to 100: for 130 it is full while the text reads "130%".
void QuotaBar::setQuotaPercentage(int percent) {
  indicator_->setValue(std::clamp(percent, 0, 100));
  percentage_->setText(QStringLiteral("%1%").arg(percent));
}

void QuotaBar::setQuotaSpinnerVisible(bool visible) { spinner_->setVisible(visible); }

void QuotaBar::apply(const QuotaDrawing& drawing) {
  setQuotaLabel(drawing.label);
  if (drawing.percent) setQuotaPercentage(*drawing.percent);
}

// Asking has an effect: a true answer also records the time. The first call gives true, one 4
// minutes later false without moving the recorded time, and one at exactly 5 minutes true again.
bool QuotaBar::shouldCallQuotaFromFile() {
  const auto now = clock_->now();
  if (mQuotaCallDate_ && now - *mQuotaCallDate_ < kFromFileInterval) return false;
  mQuotaCallDate_ = now;
  return true;
}

void QuotaBar::clearStoredFigures() {
  mZTSUsedQuota_ = mZTSTotalQuota_ = 0;
  mTotalQuota_.clear();
  mQuotaCallDate_.reset();
}

// mTotalQuota_ is left alone, so a later "FromFile" answer can still take its total from it.
void QuotaBar::clearForRequest(bool keepTotal) {
  mZTSUsedQuota_ = 0;
  if (!keepTotal) mZTSTotalQuota_ = 0;
}

void QuotaBar::reCalculateQuota() {
  if (host_->quotaAccountKind().storageService) host_->calQuota("");
}

void QuotaBar::viewWasClicked(QMouseEvent*) {
  if (host_->settingsRowSelected()) return;
  // A click that closes the pop-up is used up by that.
  if (host_->closeEnableAllPopup()) return;
  // The search ignores case, so it finds both "Calculating Quota..." and "Recalculating Quota...";
  // with the spinner turning, a further click then starts nothing.
  if (spinnerShown() && label_->text().contains(QStringLiteral("calculating"), Qt::CaseInsensitive)) return;
  if (host_->quotaAccountKind().storageService) {
    setQuotaSpinnerVisible(true);
    // The first click asks for the kept figure; another within five minutes sends "" instead.
    host_->calQuota(shouldCallQuotaFromFile() ? kFromFile : "");
    return;
  }
  if (host_->isLDBOperationInProgress() || mIsLDBDownloadingFromServer_ || host_->isJobInProgress()) return;
  const int answer =
      host_->ask(QuotaAlerts::recalculationMessage(), {DKLocalizedString("OK"), DKLocalizedString("Cancel")});
  if (answer != 1 || mQuotaCheckOnceInADay_) return;
  mQuotaCheckOnceInADay_ = true;
  setQuotaSpinnerVisible(true);
  mIsLDBDownloadingFromServer_ = true;
  // Both marks are reset before the daemon is notified, so it is not told while they still hold an
  // earlier run's values.
  host_->setLDBDetail(false, kShouldListKey);
  host_->setLDBDetail(false, kListingDoneKey);
  host_->notifyDaemonOfRecalculation();
  setQuotaLabel(DKLocalizedString("Recalculating Quota..."));
}

void QuotaBar::cacheFigures(double usedBytes, double totalBytes) {
  host_->updateQuotaDetails({totalBytes / kBytesPerMB, usedBytes / kBytesPerMB});
}

// Example: for "FromFile" with "1073741824" kept, the reply's total is ignored and 1024 MB is
// stored. When neither source has a total, the empty text parses as 0.
void QuotaBar::ZTSQuotaCalculationDidFinishSuccessfully(const std::string& commandType, const QuotaOutput& output) {
  const double used = quotabardetail::number(output, "usedquota");
  std::string total;
  // The kept figure's request reuses the last total; before there is one (or for a total of 0) the reply's
  // own is taken. A total of 0 is never kept.
  if (commandType == kFromFile && std::strtod(mTotalQuota_.c_str(), nullptr) > 0) {
    total = mTotalQuota_;
  } else if (const auto it = output.find("totalquota"); it != output.end()) {
    total = it->second;
    if (std::strtod(total.c_str(), nullptr) > 0) mTotalQuota_ = total;
  }
  mZTSUsedQuota_ = used / kBytesPerMB;
  mZTSTotalQuota_ = std::strtod(total.c_str(), nullptr) / kBytesPerMB;
  // Must follow the two assignments above, because the script's answer reads them as its fallback.
  // The spinner is left as it is until that answer comes.
  host_->CGIQUotaCall();
}

void QuotaBar::ZTSQuotaCalculationDidFailWithError(const std::optional<std::string>&) {
  setQuotaSpinnerVisible(false);
  const auto cached = host_->cachedQuotaDetails();
  // Without a cache the label and the indicator keep what they show.
  if (!cached) return;
  const QuotaDrawing drawing =
      QuotaBarLabels::fromCache(host_->quotaAccountKind(), cached->usedMB * kBytesPerMB, cached->totalMB * kBytesPerMB);
  apply(drawing);
  if (drawing.quotaExceeded) host_->displayQuotaExceedMessage();
}

void QuotaBar::CGIQuotaCalculationDidFinishSuccessfully(const QuotaFigures& output) {
  const double replyUsed = quotabardetail::number(output, "usedquota");
  const double replyTotal = quotabardetail::number(output, "totalquota");
  if (const auto it = output.find("totalquota"); it != output.end() && replyTotal > 0) mTotalQuota_ = it->second;
  const double storedUsed = mZTSUsedQuota_ * kBytesPerMB;
  const double storedTotal = mZTSTotalQuota_ * kBytesPerMB;
  const QuotaDrawing drawing =
      QuotaBarLabels::fromQuotaReply(host_->quotaAccountKind(), replyUsed, replyTotal, storedUsed, storedTotal);
  apply(drawing);
  if (drawing.quotaExceeded) host_->displayQuotaExceedMessage();
  setQuotaSpinnerVisible(false);
  // Each figure falls back by itself: a reply with 0 used and a real total caches the stored used
  // figure beside the reply's total.
  cacheFigures(replyUsed != 0 ? replyUsed : storedUsed, replyTotal != 0 ? replyTotal : storedTotal);
}

void QuotaBar::CGIQuotaCalculationDidFailWithError(const std::string&, CGIQuotaController&) {
  setQuotaSpinnerVisible(false);
  const double storedUsed = mZTSUsedQuota_ * kBytesPerMB;
  const double storedTotal = mZTSTotalQuota_ * kBytesPerMB;
  const auto drawing = QuotaBarLabels::fromStoredFigures(host_->quotaAccountKind(), storedUsed, storedTotal);
  // Both stored figures are zero, so the display stays and the cache isn't overwritten with zeros.
  if (!drawing) return;
  apply(*drawing);
  cacheFigures(storedUsed, storedTotal);
}

void QuotaBar::ZTSRestQuotaCalculationDidFinishSuccessfully(const QuotaFigures& output) {
  const double used = quotabardetail::number(output, "usedquota");
  const double total = quotabardetail::number(output, "totalquota");
  // This drawing carries no percentage, so the indicator keeps its value.
  apply(QuotaBarLabels::fromRestReply(used, mZTSUsedQuota_ * kBytesPerMB));
  cacheFigures(used != 0 ? used : mZTSUsedQuota_ * kBytesPerMB, total);
  setQuotaSpinnerVisible(false);
}

void QuotaBar::ZTSRestQuotaCalculationDidFailWithError(const std::string&, ZTSQuotaCalculation&) {
  if (const auto cached = host_->cachedQuotaDetails())
    setQuotaLabel(QuotaBarLabels::usedSpace(cached->usedMB * kBytesPerMB));
  setQuotaSpinnerVisible(false);
}

}  // namespace velmor::app
