/*
 * Checks the alert panel's line counting and geometry, its modal and non-modal runs, and which
 * panel counts as the shared one. A modal displayMessage blocks in an event loop of its own, so
 * those tests queue the click on a timer before they call it. A non-modal one returns at once and
 * the panel appears only when the main loop runs, so those tests call processEvents before they
 * look at it. The buttons answer 1 for OK, 0 for cancel and -1 for the other one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QDeadlineTimer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/widgets/AlertPaneWindowController.h"
#include "common/widgets/QtMainQueue.h"

namespace {

using velmor::widgets::AlertPaneWindowController;

// Keeps each result in order, so a test sees a missing or repeated call as well as a wrong value.
struct RecordingAlertDelegate : velmor::widgets::AlertPaneWindowControllerDelegateProtocol {
  std::vector<int> results;
  void didClickButton(int result) override { results.push_back(result); }
};

TEST(AlertPanelLines, CountsEachPieceByWholeLinesOfSeventy) {
  struct Case {
    QString message;
    // Each piece between line breaks is rounded up to whole lines of 70 characters and counts as
    // at least one, even when empty. 141 characters take 70 + 70 + 1, so three lines, and "end"
    // makes the fourth.
    int lines;
  } cases[] = {
      {QString(), 1},
      {QString(70, 'a'), 1},
      {QString(71, 'a'), 2},
      {"one\n\ntwo", 3},
      {QString(141, 'a') + "\nend", 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AlertPaneWindowController::lineCount(c.message), c.lines) << c.message.size();
}

TEST(AlertPanelLayout, GrowsOnlyForLinesBeyondTwo) {
  AlertPaneWindowController shortPanel("OK", std::nullopt, std::nullopt);
  shortPanel.displayMessage("first\nsecond", "Title", false);
  EXPECT_EQ(shortPanel.height(), AlertPaneWindowController::kPanelHeight);

  AlertPaneWindowController longPanel("OK", std::nullopt, std::nullopt);
  // Measured before displayMessage, which resizes the panel and moves the buttons.
  const int messageHeight = longPanel.mMessageString()->height();
  const int buttonTop = longPanel.mOkButton()->y();
  // Four short lines and one of exactly 70 characters make five. Three of them lie beyond the two
  // that fit, and 3 × 18 = 54 pixels are added.
  longPanel.displayMessage("1\n2\n3\n4\n" + QString(70, 'x'), "Title", false);
  EXPECT_EQ(longPanel.height(), AlertPaneWindowController::kPanelHeight + 54);
  EXPECT_EQ(longPanel.mMessageString()->height(), messageHeight + 54);
  // The buttons stay below the grown message.
  EXPECT_EQ(longPanel.mOkButton()->y(), buttonTop + 54);
}

TEST(AlertPanelLayout, LongTitlesWidenButtonsLeftwardsAndPushTheOthersAlong) {
  AlertPaneWindowController five("Apply", "Abort", std::nullopt);
  EXPECT_EQ(five.mOkButton()->width(), AlertPaneWindowController::kButtonWidth);
  EXPECT_TRUE(five.mOtherButton()->isHidden());

  // A panel without titles gives the frames the buttons have before they grow; its OK button falls
  // back to the text "OK".
  AlertPaneWindowController plain(std::nullopt, std::nullopt, std::nullopt);
  const QRect okFrame = plain.mOkButton()->geometry();
  const QRect cancelFrame = plain.mCancelButton()->geometry();
  const QRect otherFrame = plain.mOtherButton()->geometry();
  EXPECT_EQ(plain.mOkButton()->text(), "OK");
  EXPECT_TRUE(plain.mCancelButton()->isHidden());

  const QString longTitle = "Continue with the upload now";
  AlertPaneWindowController wide(longTitle, "Don't upload anything", "No");
  QPushButton* ok = wide.mOkButton();
  QPushButton* cancel = wide.mCancelButton();
  QPushButton* other = wide.mOtherButton();
  // The growth is worked out from the size hint because the width of a title depends on the font
  // and style of the machine.
  const int okGrowth = ok->sizeHint().width() - okFrame.width();
  const int cancelGrowth = cancel->sizeHint().width() - cancelFrame.width();
  const int otherGrowth = other->sizeHint().width() - otherFrame.width();
  EXPECT_EQ(ok->width(), ok->sizeHint().width());
  // The right edge stays put, so the whole growth of OK goes to the left, and cancel has to move
  // by that amount as well as by its own growth.
  EXPECT_EQ(ok->geometry().right(), okFrame.right());
  EXPECT_EQ(cancel->x(), cancelFrame.x() - okGrowth - cancelGrowth);
  // The other button always fits its title, even a short one.
  EXPECT_EQ(other->width(), other->sizeHint().width());
  // All three growths add up here. The one of "No" can be negative, as this button also shrinks to
  // its title, and then its left edge moves back to the right.
  EXPECT_EQ(other->x(), otherFrame.x() - okGrowth - cancelGrowth - otherGrowth);
  EXPECT_EQ(ok->y(), okFrame.y());
}

TEST(AlertPanelModal, ReturnsTheResultOfTheButtonClicked) {
  struct Case {
    // A pointer to the getter lets one loop run the same check for all three buttons.
    QPushButton* (AlertPaneWindowController::*button)() const;
    int result;
  } cases[] = {{&AlertPaneWindowController::mOkButton, 1},
               {&AlertPaneWindowController::mCancelButton, 0},
               {&AlertPaneWindowController::mOtherButton, -1}};
  for (const auto& c : cases) {
    AlertPaneWindowController panel("Yes", "No", "Later");
    // Queued before the blocking call and fired inside its loop. With the panel as context the
    // timer is dropped if the panel goes first.
    QTimer::singleShot(0, &panel, [&] {
      EXPECT_TRUE(panel.isVisible());
      (panel.*c.button)()->click();
    });
    EXPECT_EQ(panel.displayMessage("Do you want to save the changes?", "Velmor", true), c.result);
    EXPECT_TRUE(panel.isModal());
    EXPECT_FALSE(panel.isVisible());
  }
}

TEST(AlertPanelModal, ANestedPanelEndsNoOtherAndEachReturnsItsOwnClick) {
  AlertPaneWindowController outer("Yes", "No", std::nullopt);
  // No button returns 99, so it shows whether the inner panel answered at all.
  int innerResult = 99;
  bool outerVisibleDuringInner = false;
  QTimer::singleShot(0, &outer, [&] {
    AlertPaneWindowController inner("OK", "Cancel", std::nullopt);
    QTimer::singleShot(0, &inner, [&] {
      outerVisibleDuringInner = outer.isVisible();
      inner.mCancelButton()->click();
    });
    innerResult = inner.displayMessage("Second question", "Velmor", true);
    // The earlier question still waits for its own answer.
    EXPECT_TRUE(outer.isVisible());
    // This click is made while the timer callback is still running inside the outer panel's loop;
    // the outer displayMessage can return only after the callback has finished.
    outer.mOkButton()->click();
  });
  EXPECT_EQ(outer.displayMessage("First question", "Velmor", true), 1);
  EXPECT_EQ(innerResult, 0);
  EXPECT_TRUE(outerVisibleDuringInner);
}

TEST(AlertPanelModal, ClosingTheWindowDoesNotEndTheWait) {
  AlertPaneWindowController panel("OK", std::nullopt, std::nullopt);
  QTimer::singleShot(0, &panel, [&] {
    // The panel refuses to close and stays visible, so a modal question is always left through a
    // button here.
    panel.close();
    EXPECT_TRUE(panel.isVisible());
    panel.mOkButton()->click();
  });
  EXPECT_EQ(panel.displayMessage("Notice", "Velmor", true), 1);
}

TEST(AlertPanelModal, APanelFreedWhileItWaitsEndsItsWaitWithoutAClick) {
  auto* panel = new AlertPaneWindowController("OK", "Cancel", std::nullopt);
  // The panel is deleted from within its own displayMessage. That call must therefore not touch a
  // member once its loop has ended, and it reports -1 as there was no click.
  QTimer::singleShot(0, [panel] { delete panel; });
  EXPECT_EQ(panel->displayMessage("Gone while asking", "Velmor", true), -1);
}

TEST(AlertPanelModal, AQuestionFromAnotherThreadWaitsForTheClickOnTheGuiThread) {
  velmor::QtMainQueueBinding mainQueue;
  std::atomic<int> answer{99};
  // A plain bool is enough: it is written and read on the GUI thread only, unlike the answer,
  // which the worker stores.
  bool answeredBeforeTheClick = false;
  // The panel's session runs inside this thread's loop: the click comes from a timer of that loop.
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    AlertPaneWindowController* panel = AlertPaneWindowController::sharedPanel();
    // The worker may take a while to bring up its question, so the timer looks again every 10 ms
    // and acts only on the panel with this text.
    if (!panel || !panel->isVisible() || panel->mMessageString()->text() != "Stop the backup?") return;
    // Read before the click: anything but 99 here would mean that the worker got its answer
    // without waiting.
    answeredBeforeTheClick = answer != 99;
    clicker.stop();
    panel->mCancelButton()->click();
  });
  clicker.start(10);
  std::thread worker([&] {
    answer = AlertPaneWindowController::displayModalMessage("Yes", "No", std::nullopt, "Stop the backup?",
                                                            "Velmor");
  });
  // The loop has to run before the join. The panel is shown and clicked on this thread, so joining
  // first would leave both threads waiting for each other.
  QDeadlineTimer deadline(10000);
  while (answer == 99 && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(answeredBeforeTheClick);
}

TEST(AlertPanelNonModal, ReturnsAtOnceAndTellsOnlyTheDelegate) {
  auto delegate = std::make_shared<RecordingAlertDelegate>();
  AlertPaneWindowController panel("OK", "Cancel", std::nullopt, delegate);
  // Here -1 only says that there is no answer yet; the real one goes to the delegate.
  EXPECT_EQ(panel.displayMessage("Backup is complete.", "Velmor", false), -1);
  EXPECT_FALSE(panel.isVisible());  // brought up from the main loop
  QApplication::processEvents();
  EXPECT_TRUE(panel.isVisible());
  panel.mOkButton()->click();
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(delegate->results, std::vector<int>{1});

  AlertPaneWindowController withoutDelegate("OK", std::nullopt, std::nullopt);
  withoutDelegate.displayMessage("Notice", "Velmor", false);
  QApplication::processEvents();
  withoutDelegate.mOkButton()->click();
  // Without a delegate the click is still kept in the panel itself.
  EXPECT_EQ(withoutDelegate.mButtonClicked(), 1);
}

// A program without an icon shows no empty square: the texts start at the margin; with an image they
// start beside it.
TEST(AlertPanelLayout, WithoutAnImageTheTextsTakeItsPlace) {
  // The window icon belongs to the whole application, so it is cleared here instead of relying on
  // what ran earlier.
  QApplication::setWindowIcon(QIcon());
  AlertPaneWindowController plain("OK", std::nullopt, std::nullopt);
  plain.displayMessage("The schedule could not be saved.", "Velmor", false);
  EXPECT_TRUE(plain.mImageView()->isHidden());
  EXPECT_LT(plain.mTitleString()->x(), 40);
  EXPECT_LT(plain.mMessageString()->x(), 40);

  AlertPaneWindowController pictured("OK", std::nullopt, std::nullopt);
  QPixmap ring(64, 64);
  ring.fill(Qt::blue);
  pictured.setMImageView(ring);
  pictured.displayMessage("The schedule could not be saved.", "Velmor", false);
  EXPECT_FALSE(pictured.mImageView()->isHidden());
  EXPECT_GE(pictured.mMessageString()->x(), pictured.mImageView()->geometry().right());
  // Lets the queued showing of both panels happen while they still exist.
  QApplication::processEvents();
}

TEST(AlertPanelNonModal, ANewPanelTakesTheShownOneOffScreen) {
  AlertPaneWindowController first("OK", std::nullopt, std::nullopt);
  first.displayMessage("First", "Velmor", false);
  QApplication::processEvents();
  ASSERT_TRUE(first.isVisible());
  AlertPaneWindowController second("OK", std::nullopt, std::nullopt);
  // Creating the second panel is enough to hide the first and become the shared one; nothing has
  // been displayed on it yet.
  EXPECT_FALSE(first.isVisible());
  EXPECT_EQ(AlertPaneWindowController::sharedPanel(), &second);
}

TEST(AlertPanelNonModal, APanelGoneBeforeItsTurnIsNotShown) {
  {
    AlertPaneWindowController panel("OK", std::nullopt, std::nullopt);
    // The showing is still queued when the panel is destroyed at the end of the block, and running
    // the loop afterwards must not reach the dead panel.
    panel.displayMessage("Gone", "Velmor", false);
  }
  QApplication::processEvents();
  EXPECT_EQ(AlertPaneWindowController::sharedPanel(), nullptr);
}

TEST(AlertPanelRichText, IsSelectableAndCountsLinesOnItsPlainText) {
  AlertPaneWindowController panel("OK", std::nullopt, std::nullopt);
  // The markup itself is longer than a line; its text is three short lines.
  panel.showMessage(
      "<p><b>one</b></p><p><a "
      "href='https://example.invalid/a/very/long/address/indeed'>two</a></p><p>three</p>",
      "Velmor", false);
  // One line beyond the two that fit adds 18 pixels. Counting the markup as text would give a
  // different height.
  EXPECT_EQ(panel.height(), AlertPaneWindowController::kPanelHeight + 18);
  EXPECT_TRUE(panel.mMessageString()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(panel.mMessageString()->font().family(), "Helvetica");
}

}  // namespace
