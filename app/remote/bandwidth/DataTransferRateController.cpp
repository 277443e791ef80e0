/*
 * Runs one storage-utility process at a time to measure a transfer rate, then turns the reported
 * rate text into what the window shows. A test goes from startTest to UtilityCommand::start, comes
 * back through RunnerDelegate into ztsTaskFinished, and ends in upDateResult, in an alert with
 * closeWindow, or silently when the window was closed meanwhile. The identity of runner_ decides
 * which end counts: a replaced runner waits in stopped_ until its own end arrives. isClosed_ marks
 * the current run as unwanted, so it must be cleared before another run starts.
 */
#include "app/remote/bandwidth/DataTransferRateController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>

#include "app/remote/UtilityCommand.h"
#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FileTransferRateData.h"
#include "common/foundation/User.h"
#include "common/widgets/AlertPaneWindowController.h"

namespace velmor::app {

namespace {

constexpr const char* kUnableToRetrieve = "Unable to retrieve the information. Try later.";

// Bridges the std::string localisation lookup to the QString that Qt widgets take.
QString localized(const char* key) { return QString::fromStdString(DKLocalizedString(key)); }

// The number of a rate text: the text without its last four characters (" kb/s"), 0 when shorter.
double rateNumber(const std::string& rateText) {
  // Works by length alone and does not look at the unit: "512 kb/s" leaves "512 ", and strtod
  // stops at the space and gives 512. A text of exactly four characters leaves nothing to read and
  // gives 0, as does one that starts with no number.
  if (rateText.size() < 4) return 0;
  const std::string number = rateText.substr(0, rateText.size() - 4);
  return std::strtod(number.c_str(), nullptr);
}

// Ignores case, so "KB/s" and "kb/s" count as the same unit.
bool holds(const std::string& text, const char* unit) {
  return DKUtility::isStringContainsKeyStringCaseInsesitive(text, unit);
}

// The parent given here owns the label, so the raw pointers kept by the window are never deleted
// by hand. Word wrap lets longer translations fit the fixed window width.
QLabel* label(QWidget* parent, int pointSize) {
  auto* made = new QLabel(parent);
  QFont font = made->font();
  font.setPointSize(pointSize);
  made->setFont(font);
  made->setAlignment(Qt::AlignCenter);
  made->setWordWrap(true);
  return made;
}

}  // namespace

// The runner's delegate: hands its end to the window while the window exists.
struct DataTransferRateController::RunnerDelegate : VDCommandDelegate {
  explicit RunnerDelegate(DataTransferRateController* window) : window_(window) {}
  void ztsTaskFinished(VDCommandExcecuter& runner) override {
    if (window_) window_->ztsTaskFinished(runner);
  }
  // QPointer turns null when the window is destroyed, so an end that arrives later is dropped
  // instead of reaching a dead object. It can be set from the constructor's initialiser list
  // because the QWidget base is complete by then.
  QPointer<DataTransferRateController> window_;
};

// Created on first call, so the QApplication must exist before that. The window is deliberately
// held by a pointer that is never deleted: a static object would be destroyed at program exit,
// when the QApplication may already be gone.
DataTransferRateController& DataTransferRateController::sharedController() {
  static DataTransferRateController* const shared = new DataTransferRateController();
  return *shared;
}

DataTransferRateController::DataTransferRateController()
    : QWidget(nullptr, Qt::Dialog), runnerDelegate_(std::make_shared<RunnerDelegate>(this)) {
  setObjectName("bandwidthTestWindow");
  setFixedSize(480, 280);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  setPalette(colours);
  setAutoFillBackground(true);

  processingView_ = new BandWidthTestView(this);
  otlProocessingMsg_ = label(processingView_, 14);
  otlProgressIndicator_ = new QProgressBar(processingView_);
  otlProgressIndicator_->setTextVisible(false);
  otlProgressIndicator_->setFixedWidth(220);
  auto* processing = new QVBoxLayout(processingView_);
  processing->setContentsMargins(16, 12, 16, 12);
  processing->addStretch();
  processing->addWidget(otlProocessingMsg_);
  processing->addWidget(otlProgressIndicator_, 0, Qt::AlignCenter);
  processing->addStretch();

  // Shares the window's space with processingView_: both have stretch 1 in the same layout and one
  // is hidden whenever the other is shown, so the visible one fills the area above the buttons.
  resultView_ = new BandWidthTestView(this);
  otlMsg_ = label(resultView_, 13);
  resultText_ = label(resultView_, 24);
  otlRatePerHour_ = label(resultView_, 12);
  // Needed because ztsTaskFinished puts the time inside a coloured span; as plain text the markup
  // itself would be shown.
  otlRatePerHour_->setTextFormat(Qt::RichText);
  auto* result = new QVBoxLayout(resultView_);
  result->setContentsMargins(16, 12, 16, 12);
  result->addWidget(otlMsg_);
  result->addWidget(resultText_);
  result->addWidget(otlRatePerHour_);

  otlUpTest_ = new QPushButton(localized("Test Upload Speed"), this);
  otlUpTest_->setObjectName("otlUpTest");
  otlDownTest_ = new QPushButton(localized("Test Download Speed"), this);
  otlDownTest_->setObjectName("otlDownTest");
  for (QPushButton* button : {otlUpTest_, otlDownTest_}) button->setCheckable(true);
  connect(otlUpTest_, &QPushButton::clicked, this, [this] { getUploadTransferRate(); });
  connect(otlDownTest_, &QPushButton::clicked, this, [this] { getDownloadTransferRate(); });
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(otlUpTest_);
  buttons->addWidget(otlDownTest_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(processingView_, 1);
  layout->addWidget(resultView_, 1);
  layout->addLayout(buttons);
  resultView_->hide();
}

// The runners kill children that still run; nothing is delivered after them.
DataTransferRateController::~DataTransferRateController() = default;

std::vector<std::string> DataTransferRateController::uploadArguments(const UtilityArguments& b) const {
  return {"--xml-output", "--encode", b.key(), b.pwd(), b.port(), "--trf-uprate", b.target("/")};
}

// Apart from the rate flag, this list differs from the upload list in giving the port before pwd.
std::vector<std::string> DataTransferRateController::downloadArguments(const UtilityArguments& b) const {
  return {"--xml-output", "--encode", b.key(), b.port(), b.pwd(), "--trf-downrate", b.target("/")};
}

void DataTransferRateController::getUploadTransferRate() { startTest(false); }

void DataTransferRateController::getDownloadTransferRate() { startTest(true); }

// Replaces whatever test is running, then shows the progress view and starts a new runner. Both
// buttons stay disabled until upDateResult or closeWindow enables them, so each way a test can end
// has to reach one of those two.
void DataTransferRateController::startTest(bool download) {
  if (runner_) {
    // The stopped test's end is dropped when it comes.
    runner_->stopProcess();
    // The old runner is kept alive here rather than destroyed, because its end is still to come
    // and ztsTaskFinished finds it by address. Moving it out also empties runner_, so that end
    // can't be taken for the new test's.
    stopped_.push_back(std::move(runner_));
  }
  // A close during the previous test may have left this set; without the reset the new test's
  // result would be discarded as unwanted.
  isClosed_ = false;
  isDownloadTest_ = download;
  otlDownTest_->setChecked(!download);
  otlUpTest_->setChecked(download);
  otlDownTest_->setEnabled(false);
  otlUpTest_->setEnabled(false);
  launchWindowWithName(download ? " " : "", DKLocalizedString(download ? "Download bandwidth test is in progress..."
                                                                      : "Upload bandwidth test is in progress..."));
  const std::string executable = DKLocalizedString(User::sharedUser().isZTSUser() ? "ExecuterPathZTS" : "ExecuterPath");
  runner_ = std::make_unique<VDCommandExcecuter>();
  std::string error;
  // The argument builder captures local variables by reference, so it is valid only while
  // startTest is on the stack. The returned blocks stay in blocks_ for the length of the run, and
  // null means the run did not start.
  blocks_ = UtilityCommand::start(
      *runner_, executable, std::nullopt, runnerDelegate_, ExecuterType::plain,
      [&](const UtilityArguments& b) { return download ? downloadArguments(b) : uploadArguments(b); }, error);
  if (blocks_) return;
  UtilityOutput::trace("The bandwidth test could not start: " + error);
  // Dropped before closeWindow, which would otherwise look at this runner and could mark the
  // window as closed during a test.
  runner_.reset();
  alert(kUnableToRetrieve);
  closeWindow();
}

void DataTransferRateController::launchWindowWithName(const std::string& title, const std::string& msg) {
  setWindowTitle(QString::fromStdString(title));
  resultView_->hide();
  resultText_->clear();
  otlRatePerHour_->clear();
  otlProocessingMsg_->setText(QString::fromStdString(msg));
  otlProgressIndicator_->setRange(0, 0);  // spins
  processingView_->show();
  show();
  raise();
  activateWindow();
}

// Switches from the progress view to the result view. Without a rate it returns before touching
// anything, so the progress view and the disabled buttons stay as they are. It does not show the
// window itself, only the view inside it.
void DataTransferRateController::upDateResult(const std::optional<std::string>& rate, const std::string& withTime,
                                              const std::string& msg, const std::string& title) {
  if (!rate) return;
  setWindowTitle(QString::fromStdString(title));
  // A range of 0 to 0 is Qt's busy indicator; giving it a real range ends the animation.
  otlProgressIndicator_->setRange(0, 1);
  processingView_->hide();
  resultText_->setText(QString::fromStdString(*rate));
  otlRatePerHour_->setText(QString::fromStdString(withTime));
  otlMsg_->setText(QString::fromStdString(msg));
  for (QLabel* text : {resultText_, otlRatePerHour_, otlMsg_}) text->adjustSize();
  resultView_->show();
  otlDownTest_->setEnabled(true);
  otlUpTest_->setEnabled(true);
  update();
}

// With a test running, the runner stays in runner_ after the stop, so its end is still recognised
// as the current one and isClosed_ makes ztsTaskFinished swallow it. With no test running, the
// mark is left alone.
void DataTransferRateController::closeWindow() {
  if (runner_ && runner_->isRunning()) {
    isClosed_ = true;
    runner_->stopProcess();
  }
  otlDownTest_->setEnabled(true);
  otlUpTest_->setEnabled(true);
  hide();
}

void DataTransferRateController::closeEvent(QCloseEvent* event) {
  closeWindow();
  event->accept();
}

// The number is taken as kilobytes or megabytes per second and multiplied by 8 for bits: "512
// kb/s" gives 8 * 512 / 1024 = 4, "2 mb/s" gives 16. A zero or unreadable number counts as 1, and
// a text with neither unit gives 0.
double DataTransferRateController::megabitsPerSecond(const std::string& rateText) {
  double number = rateNumber(rateText);
  if (!(number > 0)) number = 1;
  if (holds(rateText, "kb/s")) return 8 * number / 1024;
  if (holds(rateText, "mb/s")) return 8 * number;
  return 0;
}

// One gigabyte is 1048576 kilobytes, so "512 kb/s" takes 2048 seconds, "34 mins 8 sec", and "2
// mb/s" takes 512 seconds, "8 mins 32 sec". A rate of zero is treated as 1 kilobyte per second,
// which avoids the division and gives "291 hours 16 mins".
std::string DataTransferRateController::calulateTimePerGBForSpeed(const std::string& rateText) {
  double kilobytes = rateNumber(rateText);
  if (holds(rateText, "mb/s")) kilobytes *= 1024;
  const double raw = kilobytes > 0 ? 1048576.0 / kilobytes : 1048576.0;
  // Capped before the cast, since converting a double too large for the integer type is undefined
  // behaviour.
  const unsigned long seconds = raw >= 4294967295.0 ? 4294967295UL : static_cast<unsigned long>(raw);
  auto format = [](const char* key, unsigned long a, std::optional<unsigned long> b = std::nullopt) {
    std::string text = DKLocalizedString(key);
    for (const unsigned long value : b ? std::vector<unsigned long>{a, *b} : std::vector<unsigned long>{a}) {
      // Each value replaces the first "%d" still left, so a translation must keep the values in
      // the same order. A pattern with fewer places ignores the remaining values.
      const auto at = text.find("%d");
      if (at == std::string::npos) break;
      text.replace(at, 2, std::to_string(value));
    }
    return text;
  };
  if (seconds < 3600) {
    if (seconds < 60) return format("%d sec", seconds);
    if (seconds % 60 != 0) return format("%d mins %d sec", seconds / 60, seconds % 60);
    return format("%d mins", seconds / 60);
  }
  const unsigned long remainder = seconds % 3600;
  // From one hour up, seconds are dropped: 3659 seconds reads "1 hours" and 3660 reads "1 hours 1
  // mins".
  if (remainder < 60) return format("%d hours", seconds / 3600);
  return format("%d hours %d mins", seconds / 3600, remainder / 60);
}

// Looks for known phrases anywhere in the error text, case-sensitively, and the first match
// decides. Other errors get the general text.
std::string DataTransferRateController::alertTextForError(const std::string& error, bool isVelmorApplication) {
  if (error.find("account is under maintenance") != std::string::npos)
    return DKLocalizedString("Your account is under maintenance. Try later.");
  if (error.find("encryption verification failed") != std::string::npos)
    return DKLocalizedString("Enter a valid encryption Key");
  if (error.find("@ERROR: protocol version mismatch") != std::string::npos)
    return DKLocalizedString(
               "You are currently using an older version of the application. Download and install the latest "
               "version from ") +
           DKLocalizedString(isVelmorApplication ? "LatestApplicationSite" : "LatestApplicationSiteOther");
  return DKLocalizedString(kUnableToRetrieve);
}

// A presenter set through setAlertPresenter replaces the modal panel entirely.
void DataTransferRateController::alert(const std::string& message) {
  if (presentAlert_) return presentAlert_(message);
  widgets::AlertPaneWindowController panel(localized("OK"), std::nullopt, std::nullopt);
  panel.displayMessage(QString::fromStdString(message), localized("ApplicationFullName"), true);
}

void DataTransferRateController::ztsTaskFinished(VDCommandExcecuter& runner) {
  // A runner is let go only after its end has been handed over.
  auto release = [this](std::unique_ptr<VDCommandExcecuter> done) {
    // The queued call does nothing when it runs; it exists to own the runner until Qt disposes of
    // the event. The shared_ptr keeps the lambda copyable, which a unique_ptr capture would not.
    QMetaObject::invokeMethod(this, [kept = std::shared_ptr<VDCommandExcecuter>(std::move(done))] {},
                              Qt::QueuedConnection);
  };
  if (&runner != runner_.get()) {
    for (auto it = stopped_.begin(); it != stopped_.end(); ++it)
      if (it->get() == &runner) {
        release(std::move(*it));
        stopped_.erase(it);
        break;
      }
    return;
  }
  // Both texts are copied out first, because the runner is handed to the release step next.
  const std::string out = runner.outStr();
  const std::string error = runner.errorStr();
  release(std::move(runner_));
  blocks_.reset();
  if (isClosed_) {
    // The person closed the window during the test: nothing more to tell.
    isClosed_ = false;
    return closeWindow();
  }
  // Error text outweighs output: a run that reported a rate as well still ends in the alert.
  if (!error.empty()) {
    alert(alertTextForError(error, VDSupportFileManager::vdFileManager().isVelmorApplication()));
    return closeWindow();
  }
  // Overwritten by each line that yields a rate, so the last one reported is shown.
  std::optional<std::string> rate;
  FileTransferRateData record;
  for (const auto& line : UtilityOutput::lines(out))
    if (DKSYNCParser::ParseLineStr(line, record, 5, SyncParserBuild::application) == DKSYNCParser::kParsed &&
        record.FileTransferRate())
      rate = record.FileTransferRate();
  // No output, or none that carried a rate: the test has failed.
  if (!rate) {
    alert(DKLocalizedString(kUnableToRetrieve));
    return closeWindow();
  }
  // The resource's text is a pattern, never handed to a formatter.
  char number[64];
  // For "512 kb/s" this writes "4.00", which then takes the place of "%1.2f" in the localised
  // pattern.
  std::snprintf(number, sizeof number, "%.2f", megabitsPerSecond(*rate));
  std::string shown = DKLocalizedString("%1.2f Mb/sec");
  if (const auto at = shown.find("%1.2f"); at != std::string::npos) shown.replace(at, 5, number);
  const std::string time = DKLocalizedString("It will take ") + "<span style=\"color:blue\">" +
                           calulateTimePerGBForSpeed(*rate) + "</span>" +
                           DKLocalizedString(isDownloadTest_ ? " to download 1GB of data" : " to upload 1GB of data");
  upDateResult(shown, time,
               DKLocalizedString(isDownloadTest_ ? "Your current download speed is:" : "Your current upload speed is:"),
               DKLocalizedString(isDownloadTest_ ? "Download Speed" : "Upload Speed"));
}

}  // namespace velmor::app
