// The bandwidth test window: measures the upload or download rate to the storage server with one storage-
// utility run per test, and shows it as megabits per second together with the time one gigabyte would take.
// One window per program (sharedController). A new test stops a running one, whose end is then dropped; a
// close during a test stops it and shows no alert, and every start clears that mark. Errors and a run that
// reports no rate end with an alert and the window closed. Only from the GUI thread, where the runner
// delivers (the main queue bound to the Qt loop).
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/UtilityArguments.h"
#include "app/remote/bandwidth/BandWidthTestView.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class DataTransferRateController : public QWidget {
  Q_OBJECT

 public:
  // Shows an alert's text; by default a modal AlertPaneWindowController with "OK" and the application's
  // full name as title.
  using AlertPresenter = std::function<void(const std::string& message)>;

  static DataTransferRateController& sharedController();
  ~DataTransferRateController() override;

  void setAlertPresenter(AlertPresenter presenter) { presentAlert_ = std::move(presenter); }

  // The actions of the sign-in view's speed buttons and of the window's own.
  void getUploadTransferRate();
  void getDownloadTransferRate();
  // Shows the window "in progress" with the title and message.
  void launchWindowWithName(const std::string& title, const std::string& msg);
  // Shows a result; nothing without a rate text.
  void upDateResult(const std::optional<std::string>& rate, const std::string& withTime, const std::string& msg,
                    const std::string& title);
  // Stops a running test, enables both buttons and hides the window.
  void closeWindow();

  // The megabits per second of the utility's rate text ("512 kb/s", "2 mb/s").
  static double megabitsPerSecond(const std::string& rateText);
  // The time one gigabyte takes at the rate text: "34 mins 8 sec", "18 hours 12 mins".
  static std::string calulateTimePerGBForSpeed(const std::string& rateText);
  // The alert text of a run's error text.
  static std::string alertTextForError(const std::string& error, bool isVelmorApplication);

  std::vector<std::string> uploadArguments(const UtilityArguments& blocks) const;
  std::vector<std::string> downloadArguments(const UtilityArguments& blocks) const;

  bool isClosed() const { return isClosed_; }
  bool isTesting() const { return runner_ != nullptr; }
  QLabel* resultText() const { return resultText_; }
  QLabel* otlRatePerHour() const { return otlRatePerHour_; }
  QLabel* otlMsg() const { return otlMsg_; }
  QLabel* otlProocessingMsg() const { return otlProocessingMsg_; }
  QProgressBar* otlProgressIndicator() const { return otlProgressIndicator_; }
  QPushButton* otlUpTest() const { return otlUpTest_; }
  QPushButton* otlDownTest() const { return otlDownTest_; }
  BandWidthTestView* processingView() const { return processingView_; }
  BandWidthTestView* resultView() const { return resultView_; }

  // The runner's end of a test, on the GUI thread.
  void ztsTaskFinished(VDCommandExcecuter& runner);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  DataTransferRateController();
  void startTest(bool download);
  void alert(const std::string& message);

  struct RunnerDelegate;
  std::shared_ptr<RunnerDelegate> runnerDelegate_;
  BandWidthTestView* processingView_;
  BandWidthTestView* resultView_;
  QLabel* otlProocessingMsg_;
  QProgressBar* otlProgressIndicator_;
  QLabel* resultText_;
  QLabel* otlRatePerHour_;
  QLabel* otlMsg_;
  QPushButton* otlDownTest_;
  QPushButton* otlUpTest_;
  AlertPresenter presentAlert_;
  bool isClosed_ = false;
  bool isDownloadTest_ = false;
  std::unique_ptr<UtilityArguments> blocks_;
  std::unique_ptr<VDCommandExcecuter> runner_;
  // Stopped tests whose end is still to come; it is dropped when it does.
  std::vector<std::unique_ptr<VDCommandExcecuter>> stopped_;
};

}  // namespace velmor::app
