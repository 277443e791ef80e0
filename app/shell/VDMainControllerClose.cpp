// The main controller's close and quit: the questions before the window closes, the last requests before
// the process goes, and the restart in another language.
#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <filesystem>

#include "app/shell/MainControllerDatabases.h"
#include "app/shell/VDMainController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/foundation/ClientLinkMessage.h"
#include "platform/SecureFile.h"

namespace velmor::app {

bool VDMainController::windowShouldClose() {
  // The application's quit closes its windows too; a quit already decided asks nothing.
  if (quitting_) return true;
  const bool closes = decideClose();
  // Whatever was decided, the schedule editor keeps its notification details.
  screens_.scheduler->writeNotificationDetails();
  return closes;
}

bool VDMainController::decideClose() {
  if (settingsHaveUnsavedChanges() || scheduleHasUnsavedChanges()) {
    if (ask("Do you want to save the changes?", {"Yes", "No"}) == 1) {
      screens_.settings->savePreferences();
      // The person was told why the schedule was not saved: the window stays for another try.
      if (scheduleHasUnsavedChanges() && !screens_.scheduler->saveSchedularChanges(true)) return false;
    }
    dropSettingsChanges();
    dropScheduleChangeMark();
  }
  const auto jobs = sessionEnd_->jobsToAskAboutAtClose();
  const std::string subject = SessionEnd::closeQuestionSubject(jobs);
  if (!subject.empty()) {
    const int answer =
        ask(subject +
                " operation is in progress. Would you like to close the application and continue the "
                "job in background?",
            {"Yes", "No", "Cancel"});
    if (answer == -1) return false;
    if (answer == 0) {
      for (const auto& job : jobs) {
        if (job.type == 0 && job.startType != 1 && job.startType != 2) screens_.backup->stopProcess();
        if ((job.type == 2 || job.type == 3) && job.startType != 1) screens_.restore->stopProcess();
        if (job.type == 1 && job.startType != 1) screens_.localBackup->stopLocalBackup();
      }
    }
  } else if (state_.mIsReIndexInProgress) {
    if (ask("This action will stop the re-indexing operation which is currently in progress. Would you like "
            "to "
            "proceed?",
            {"Yes", "No"}) != 1)
      return false;
  }
  if (windowScreens_.twoStepWindowVisible()) return false;
  if (state_.mIsReIndexInProgress) screens_.restore->stopReIndexing();
  // The login screen shows this account first at the next start.
  if (const std::string last = DKLocalizedPath("LastAccountName");
      !last.empty() && !screens_.login->mLastLoggedInUser().empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(last).parent_path(), ec);
    platform::SecureFile::writeAtomically(last, screens_.login->mLastLoggedInUser(), 0600);
  }
  // No sleep: the stop requests are flushed by the quit path before the process goes.
  quitting_ = true;
  if (options_.quit)
    options_.quit();
  else
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  return true;
}

void VDMainController::applicationWillTerminate() {
  if (account_.signedIn()) {
    sendData(ClientLinkMessage::make("StopSizeCalculation", {{"profileName", state_.LoggedInprofileName},
                                                             {"velmorUserName", account_.UserName},
                                                             {"userType", account_.isDedup ? 1 : 0}}),
             0);
  }
  if (state_.mIsReIndexInProgress && screens_.restore) screens_.restore->stopReIndexing();
  // The destination's last deletions are handed over on the main queue: delivered before the flush.
  databases_->quit();
  if (QCoreApplication* application = QCoreApplication::instance())
    QCoreApplication::sendPostedEvents(application, QEvent::MetaCall);
  // The last requests would otherwise go with the process.
  link_->flush(kQuitFlushTimeout);
}

void VDMainController::changeSystemLanguage(const std::string& code) {
  QStringList list;
  for (const auto& language : MainControllerStartup::languageListFor(code))
    list << QString::fromStdString(language);
  QSettings settings;
  settings.setValue(QStringLiteral("AppleLanguages"), list);
  settings.sync();
}

void VDMainController::changeLanguage(const nlohmann::json& userInfo) {
  const auto code = sessionEnd_->languageOfNotice(userInfo);
  if (!code) return;
  changeSystemLanguage(*code);
  // Back in the new language: the program starts again and this one ends without the close dialog.
  if (options_.relaunch) {
    options_.relaunch();
    return;
  }
  if (QProcess::startDetached(QCoreApplication::applicationFilePath(), {}))
    quitWithoutAsking();
  else
    trace("could not start the application again in the new language");
}

}  // namespace velmor::app
