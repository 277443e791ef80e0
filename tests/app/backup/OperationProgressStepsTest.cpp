/*
 * Checks how a progress message from the backup daemon turns into calls on a display and a sender.
 * The first test passes messages straight to OperationProgressSteps with a fresh pair of recorders
 * for each row. The other two send them through the backup, restore and local controllers, whose
 * running flags or pause image must follow the same messages.
 */
#include "app/backup/OperationProgressSteps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/backup/BackupViewController.h"
#include "app/backup/LocalBackupViewController.h"
#include "app/restore/RemoteViewController.h"

namespace {

using nlohmann::json;
using Log = std::vector<std::string>;

class RecordingDisplay : public velmor::app::OperationProgressDisplay {
 public:
  void onOperationStart() override { log.push_back("start"); }
  // Joins the three texts with "|", so an empty one stays visible: no figures at all give
  // "progress ||".
  void showProgress(const std::string& p, const std::string& f, const std::string& s) override {
    log.push_back("progress " + p + "|" + f + "|" + s);
  }
  void setFileLine(const std::string& text) override { log.push_back("file line " + text); }
  void ongoingpause(bool paused) override { log.push_back(paused ? "paused" : "resumed"); }
  void hideProgress() override { log.push_back("hidden"); }
  Log log;
};

class RecordingSender : public velmor::app::CoreOperationSender {
 public:
  void removeJob(const std::string& name) override { removed.push_back(name); }
  Log removed;
};

// Builds a message of detailed type 1. The data defaults to an empty object, so operationData is
// present even when a test gives none.
json message(int progressType, json data = json::object()) {
  return {{"type", "operationProgress"}, {"operationType", 0}, {"operationDetailedType", 1},
          {"progressType", progressType}, {"operationData", std::move(data)}};
}

TEST(OperationProgressSteps, EachProgressTypeDrivesTheDisplay) {
  struct Row {
    json message;
    Log shown;
    Log removed;
    std::string traced;
  };
  const json figures = {{"progressData", {{"percentage", "42"}, {"filename", "/home/ann/a.txt"}, {"speed", "1.2 MB/s"}}}};
  // One row for each progress type from 0 to 7, plus one for type 1 without figures and one
  // message with no type at all, which is read as -1. Type 6 is the only one that removes a job,
  // and the name comes from detailed type 1.
  const std::vector<Row> rows = {
      {message(0), {"start"}, {}, ""},
      {message(1, figures), {"progress 42|/home/ann/a.txt|1.2 MB/s"}, {}, ""},
      // A resent message without figures empties the lines rather than failing.
      {message(1), {"progress ||"}, {}, ""},
      {message(2), {}, {}, ""},
      {message(3), {"file line Retrying"}, {}, ""},
      {message(4), {"paused"}, {}, ""},
      {message(5), {"resumed"}, {}, ""},
      {message(6, {{"completionStatus", 0}}), {"hidden"}, {"OnlineBackupNetworkDriveOp"}, ""},
      {message(7), {}, {}, "ProgressIssue Couldn't recognize progressType 7"},
      {json{{"type", "operationProgress"}}, {}, {}, "ProgressIssue Couldn't recognize progressType -1"},
  };
  for (const Row& row : rows) {
    RecordingDisplay display;
    RecordingSender sender;
    std::string traced;
    velmor::app::OperationProgressSteps::Screen screen;
    screen.display = &display;
    screen.sender = &sender;
    screen.trace = [&](const std::string& line) { traced = line; };
    velmor::app::OperationProgressSteps::apply(row.message, screen);
    EXPECT_EQ(display.log, row.shown) << row.message.dump();
    EXPECT_EQ(sender.removed, row.removed) << row.message.dump();
    // Compares only the beginning of the trace, up to the length of the expected text, so the
    // unknown types may add more after the number. Rows with an empty text leave the trace open.
    EXPECT_EQ(traced.substr(0, row.traced.size()), row.traced) << row.message.dump();
  }
}

TEST(OperationProgressSteps, TheScreensKeepTheirRunningStateByTheMessages) {
  RecordingDisplay display;
  RecordingSender sender;
  velmor::app::BackupViewController backup;
  backup.setProgressView(&display);
  backup.setMainController(&sender);
  backup.didReceiveOperationProgress(message(0));
  EXPECT_TRUE(backup.mBackupRunning());
  // Carries no completionStatus, yet the run still counts as ended.
  backup.didReceiveOperationProgress(message(6));
  EXPECT_FALSE(backup.mBackupRunning());

  velmor::app::RemoteViewController restore;
  // The restore screen shares the display but gets no sender, so its end has to work without one.
  restore.setProgressView(&display);
  restore.didReceiveOperationProgress(message(0));
  EXPECT_TRUE(restore.isRestoreRunning());
  restore.didReceiveOperationProgress(message(3));
  restore.didReceiveOperationProgress(message(6));
  EXPECT_FALSE(restore.isRestoreRunning());
  // One log covers both screens: the first two entries come from the backup, the last three from
  // the restore.
  EXPECT_EQ(display.log, (Log{"start", "hidden", "start", "file line Retrying", "hidden"}));
}

TEST(OperationProgressSteps, TheLocalScreenAlsoTurnsItsPauseButton) {
  velmor::app::LocalBackupViewController local;
  RecordingDisplay display;
  local.setProgressView(&display);
  std::vector<std::string> images;
  // Takes the image at each state change, so the list also counts the changes: three messages,
  // three entries.
  local.setStateChanged([&] { images.push_back(local.screenState().pauseImage); });
  local.didReceiveOperationProgress(message(4));
  local.didReceiveOperationProgress(message(5));
  local.didReceiveOperationProgress(message(1));
  // The image shows what a click would do next: resume while paused, pause while running. The
  // plain progress message sets the pause image as well, since progress means that the run goes
  // on.
  EXPECT_EQ(images, (std::vector<std::string>{"VD_resume", "VD_pause.png", "VD_pause.png"}));
  EXPECT_EQ(display.log, (Log{"paused", "resumed", "progress ||"}));
}

}  // namespace
