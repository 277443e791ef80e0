// The trash view against the storage-utility stand-in: the trash listed, restore of the checked rows, put
// back through a scripted runner, delete forever, the outcome of every end, and a picture of the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <algorithm>
#include <filesystem>

#include "app/restore/RestoreSetStore.h"
#include "app/restore/TrashViewWidget.h"
#include "app/restore/UtilityTrashPutBack.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace {

using velmor::app::TrashPutBack;
using velmor::app::TrashViewWidget;
using Outcome = TrashViewWidget::Outcome;

// Answers each put back with the next scripted result, at once.
class ScriptedPutBack : public TrashPutBack {
 public:
  // The list of asked paths is the fixture's and is held by reference, because a new runner is
  // made for each put back and the history has to outlast it. The result is the runner's own copy,
  // so scripting the next answer does not change this one.
  ScriptedPutBack(std::vector<std::vector<std::string>>& asked, Result result)
      : asked_(asked), result_(std::move(result)) {}
  // The paths are noted before done is called, since done runs the view's own code before this
  // method returns. No turn of the event loop is needed for the answer.
  void moveFilesToOriginalLocation(const std::vector<std::string>& paths, Done done) override {
    asked_.push_back(paths);
    done(result_);
  }

 private:
  std::vector<std::vector<std::string>>& asked_;
  Result result_;
};

platform::PlistDict resources(const remote_test::RemoteTestRig& rig) {
  return {{"SearchRefFilePath", rig.standIn.dir().file("spool")},
          {"UserFolder", rig.standIn.dir().file("users/%@")}};
}

class TrashViewWidgetTest : public ::testing::Test {
 protected:
  // The view is built in the body, when all members exist, because its hooks capture this. The
  // user name is set first and on a shared manager; it has to be the "ann" under which trash()
  // stores its files.
  TrashViewWidgetTest() : resource(resources(rig)) {
    velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName("ann");
    TrashViewWidget::Hooks hooks;
    hooks.utilityPath = testsupport::StandInUtility::program();
    hooks.alert = [this](const std::string& text, const std::string&) { alerts.push_back(text); };
    // The yes is given at once, so a delete goes ahead without a dialog that would wait for a
    // click.
    hooks.confirm = [](const std::string&) { return true; };
    hooks.restoreSetFiles = [this](bool) {
      return velmor::app::RestoreSetFiles{rig.standIn.dir().file("trash/set"),
                                          rig.standIn.dir().file("trash/list")};
    };
    // The start is noted but no restore runs, so none ends by itself either. A test has to call
    // trashRestoreEnded() to play that part.
    hooks.startRestore = [this](int kind, bool local) { started.emplace_back(kind, local); };
    TrashViewWidget::Operations operations;
    // The flag and the scripted result are read when the view asks for a runner, not when the view
    // is built. That is why a test can change throughUtility or nextPutBack between two put backs.
    operations.putBack = [this]() -> std::unique_ptr<TrashPutBack> {
      if (throughUtility)
        return std::make_unique<velmor::app::UtilityTrashPutBack>(testsupport::StandInUtility::program(), "");
      return std::make_unique<ScriptedPutBack>(putBackAsked, nextPutBack);
    };
    operations.ended = [this](const Outcome& outcome) { outcomes.push_back(outcome); };
    view = std::make_unique<TrashViewWidget>(hooks, operations);
  }
  // The path needs its leading slash, as it is simply appended: "/Docs/a.txt" becomes
  // server/.trash/ann/home/Docs/a.txt.
  void trash(const std::string& path) const { rig.standIn.dir().write("server/.trash/ann/home" + path, "t"); }
  // A failed ASSERT leaves this helper and not the test that called it, so the test's own checks
  // still run afterwards.
  void waitIdle() {
    ASSERT_TRUE(rig.pump.runUntil([&] { return !view->isBusy(); }));
  }

  // This has to stay above resource: members are initialized in the order of their declaration,
  // and resource is made from the rig's directory.
  remote_test::RemoteTestRig rig;
  testsupport::TestResource resource;
  std::unique_ptr<TrashViewWidget> view;
  std::vector<std::string> alerts;
  std::vector<std::pair<int, bool>> started;
  std::vector<std::vector<std::string>> putBackAsked;
  TrashPutBack::Result nextPutBack;
  bool throughUtility = false;
  std::vector<Outcome> outcomes;
};

TEST_F(TrashViewWidgetTest, AnEmptyTrashAndARestoreOfTheCheckedRows) {
  view->searchforPath("*", "/");
  waitIdle();
  EXPECT_EQ(view->outputText(), "Items not found");
  const auto arguments = rig.standIn.call(1)->arguments;
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--trash"), arguments.end());

  trash("/Docs/a.txt");
  trash("/Docs/b.txt");
  view->searchforPath("*", "/");
  waitIdle();
  ASSERT_EQ(view->rows().size(), 2u);
  EXPECT_EQ(view->outputText(), "Showing 1 - 2 items");
  // With no row ticked this ends in the alert and starts nothing: the comparison of started
  // further down finds one entry, from the second press.
  view->downloadButton();
  EXPECT_EQ(alerts, (std::vector<std::string>{"Please select a file that you wish to restore."}));
  // Rows count from 0, so this ticks b.txt, and b.txt alone has to stand in the list file.
  view->toggleCheckBoxState(1);
  view->downloadButton();
  EXPECT_EQ(started, (std::vector<std::pair<int, bool>>{{4, false}}));
  EXPECT_EQ(velmor::app::RestoreSetStore::restoreFiles(rig.standIn.dir().file("trash/list")),
            (std::vector<std::string>{"/Docs/b.txt"}));
  // The button stays off from the start of a restore until the view is told of its end.
  EXPECT_FALSE(view->restoreButton()->isEnabled());
  view->trashRestoreEnded();
  EXPECT_TRUE(view->restoreButton()->isEnabled());
}

TEST_F(TrashViewWidgetTest, PutBackEndsInOneOutcomeAndOnlyAMoveIsASuccess) {
  trash("/Docs/a.txt");
  trash("/Docs/b.txt");
  view->searchforPath("*", "/");
  waitIdle();
  // Nothing is ticked yet, so the put back ends before a runner is asked for.
  view->putBack();
  EXPECT_EQ(view->outputText(), "No items selected");
  EXPECT_TRUE(putBackAsked.empty());

  struct Case {
    const char* name;
    TrashPutBack::Result result;
    Outcome::Kind kind;
    std::vector<std::string> items;
    QString message;  // empty: the page is listed again
  } cases[] = {
      {"moved", {false, {"/Docs/a.txt"}, ""}, Outcome::Kind::Done, {"/Docs/a.txt"}, ""},
      {"nothing moved", {false, {}, ""}, Outcome::Kind::NothingDone, {}, "No items were moved"},
      {"a reason with several colons",
       {true, {}, "Unable to perform putback: server: Permission denied"},
       Outcome::Kind::Failed,
       {},
       "Permission denied"},
      {"a refusal naming the account's rights", {true, {}, "vdzts: Unauthorized user"}, Outcome::Kind::Failed, {},
       "Unexpected error"},
  };
  for (const auto& c : cases) {
    outcomes.clear();
    nextPutBack = c.result;
    view->checkUncheckAllTreeNodes();
    // The call above may clear the ticks if all rows still had one from the row before. The state
    // is then not 1 and a second call sets them, so each case begins with both rows ticked and 2
    // items asked.
    if (view->checkAllButtonState() != 1) view->checkUncheckAllTreeNodes();
    // Taken right before the put back. The scripted runner starts no utility, so the one extra
    // call after a move is the new listing, and a message without a listing leaves the count as it
    // was.
    const int calls = rig.standIn.callCount();
    view->putBack();
    waitIdle();
    ASSERT_EQ(outcomes.size(), 1u) << c.name;
    EXPECT_EQ(outcomes[0].kind, c.kind) << c.name;
    EXPECT_EQ(outcomes[0].items, c.items) << c.name;
    EXPECT_EQ(outcomes[0].asked, 2u) << c.name;
    if (c.message.isEmpty()) {
      EXPECT_EQ(rig.standIn.callCount(), calls + 1) << c.name;  // the page again
      // The row id 0 shows that the listing starts again from the top.
      EXPECT_EQ(remote_test::RemoteTestRig::option(*rig.standIn.call(calls + 1), "--rowid"), "0");
    } else {
      EXPECT_EQ(view->outputText(), c.message) << c.name;
      EXPECT_EQ(rig.standIn.callCount(), calls) << c.name;
    }
  }
  EXPECT_EQ(putBackAsked.front(), (std::vector<std::string>{"/Docs/a.txt", "/Docs/b.txt"}));
}

TEST_F(TrashViewWidgetTest, APutBackThroughTheUtilityPutsTheItemWhereItWas) {
  throughUtility = true;
  trash("/Docs/a.txt");
  trash("/Docs/b.txt");
  view->searchforPath("*", "/");
  waitIdle();
  // The first row is a.txt, the item looked for below in its old place and in the trash.
  view->toggleCheckBoxState(0);
  view->putBack();
  // Both conditions are needed: the outcome alone does not say that the new listing is in, and the
  // rows are checked next.
  ASSERT_TRUE(rig.pump.runUntil([&] { return !outcomes.empty() && !view->isBusy(); }));
  EXPECT_EQ(outcomes[0].operation, Outcome::Operation::PutBack);
  EXPECT_EQ(outcomes[0].kind, Outcome::Kind::Done);
  EXPECT_EQ(outcomes[0].items, (std::vector<std::string>{"/Docs/a.txt"}));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(rig.standIn.trashed("ann", "/Docs/a.txt")));
  ASSERT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->rows()[0].fullPath, "/Docs/b.txt");
  // The one row left is not ticked: the check-all box is off, not mixed.
  EXPECT_EQ(view->checkAllButtonState(), 0);
  EXPECT_EQ(view->checkAllBox()->checkState(), Qt::Unchecked);

  // The last row put back leaves an empty page, whose box is off too.
  outcomes.clear();
  view->toggleCheckBoxState(0);
  // One ticked row out of one counts as all, so the box is checked and not mixed.
  EXPECT_EQ(view->checkAllBox()->checkState(), Qt::Checked);
  view->putBack();
  // The outcomes had to be cleared before this put back, or the first one would already satisfy
  // half of this condition.
  ASSERT_TRUE(rig.pump.runUntil([&] { return !outcomes.empty() && !view->isBusy(); }));
  EXPECT_TRUE(view->rows().empty());
  EXPECT_EQ(view->checkAllButtonState(), 0);
  EXPECT_EQ(view->checkAllBox()->checkState(), Qt::Unchecked);
}

TEST_F(TrashViewWidgetTest, DeleteForeverRemovesFromTheTrashAndListsThePageAgain) {
  trash("/Docs/a.txt");
  trash("/Docs/b.txt");
  view->searchforPath("*", "/");
  waitIdle();
  view->toggleCheckBoxState(1);
  view->deleteForever();
  ASSERT_TRUE(rig.pump.runUntil([&] { return !outcomes.empty() && !view->isBusy(); }));
  EXPECT_EQ(outcomes[0].operation, Outcome::Operation::Delete);
  EXPECT_EQ(outcomes[0].kind, Outcome::Kind::Done);
  EXPECT_EQ(outcomes[0].items, (std::vector<std::string>{"/Docs/b.txt"}));
  EXPECT_FALSE(std::filesystem::exists(rig.standIn.trashed("ann", "/Docs/b.txt")));
  ASSERT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->rows()[0].fullPath, "/Docs/a.txt");

  // A cancelled delete is no success and ends the busy state.
  const int hanging = rig.standIn.callCount() + 1;
  // The script is keyed by the number of the call, so the number is taken first and the script set
  // before the delete that makes the call.
  rig.standIn.setScript(std::to_string(hanging) + ": hang\n");
  view->toggleCheckBoxState(0);
  view->deleteForever();
  ASSERT_TRUE(rig.standIn.waitForEvent(hanging, "hanging"));
  view->cancelDelete();
  // The first delete's outcome is still in the vector, so the cancelled one is the second, at
  // index 1.
  ASSERT_TRUE(rig.pump.runUntil([&] { return outcomes.size() == 2; }));
  // Any kind but Done is accepted here; the test does not settle which one a cancel gives.
  EXPECT_NE(outcomes[1].kind, Outcome::Kind::Done);
  EXPECT_FALSE(view->isBusy());
}

// The trash page, drawn by a real X server.
TEST(TrashViewScreenshot, Page) {
  const char* name = "trash-view-page";
  // The test runs in two passes. Outside a virtual display it starts one, runs itself again there
  // through the filter and returns; the inner pass skips this block and draws the page. Where no
  // display can be started the test is skipped with the reason.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    // An old picture is removed first, so the check after the rerun finds a file that the rerun
    // itself has made.
    std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    ASSERT_EQ(display->rerunSelf("TrashViewScreenshot.*"), 0);
    EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name)));
    return;
  }
  // Makes sure that Qt draws through X and not through another platform plugin, which would give a
  // different picture.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  remote_test::RemoteTestRig rig;
  testsupport::TestResource resource(resources(rig));
  velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName("ann");
  // The sizes are whole multiples of 1024: 24 times for the letter and 1800 times for the photo.
  rig.standIn.dir().write("server/.trash/ann/home/Documents/draft-letter.odt", std::string(24576, 'd'));
  rig.standIn.dir().write("server/.trash/ann/home/Pictures/holiday-07.jpg", std::string(1843200, 'p'));
  TrashViewWidget::Hooks hooks;
  hooks.utilityPath = testsupport::StandInUtility::program();
  hooks.restoreDestination = [] { return std::string("/home/ann/Velmor Restore"); };
  // The operations are left empty, as this test neither puts back nor deletes anything.
  TrashViewWidget view(hooks, {});
  view.resize(820, 320);
  view.show();
  view.searchforPath("*", "/");
  ASSERT_TRUE(rig.pump.runUntil([&] { return !view.isBusy(); }));
  view.toggleCheckBoxState(1);
  // Lets the repaint asked for by the new tick take place before the picture is taken.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(view, name).empty());
}

}  // namespace
