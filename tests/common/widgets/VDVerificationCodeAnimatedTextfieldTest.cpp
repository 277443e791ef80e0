/*
 * Drives the self-clearing label and the length check of the text formatter without real waiting.
 * Time moves only when a test advances the manual clock, and blocks the label posts wait in a
 * queue until runPosted runs them. Expiry checks therefore set a text, advance the clock, run the
 * queue and only then look at the label.
 */
#include "common/widgets/VDVerificationCodeAnimatedTextfield.h"

#include <gtest/gtest.h>

#include <deque>

#include "common/widgets/MultipleMacTextFieldFormatter.h"

namespace {

using namespace std::chrono_literals;
using velmor::widgets::VDVerificationCodeAnimatedTextfield;

class AnimatedTextTest : public ::testing::Test {
 protected:
  void runPosted() {
    while (!posted.empty()) {
      // The block leaves the queue before it runs, so it may post further blocks, which the same
      // loop then runs as well.
      auto block = std::move(posted.front());
      posted.pop_front();
      block();
    }
  }
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::deque<std::function<void()>> posted;
  // Declared last because it is built from the clock and posts into the queue; it is also
  // destroyed before either of them.
  VDVerificationCodeAnimatedTextfield label{nullptr, clock,
                                            [this](std::function<void()> block) { posted.push_back(std::move(block)); }};
};

TEST_F(AnimatedTextTest, ATextClearsAfterSevenSecondsAndTheSameTextAgainKeepsTheTime) {
  label.setAnimatedText("Invalid code");
  clock->advance(5s);
  runPosted();
  label.setAnimatedText("Invalid code");
  // 5 and 2 seconds make seven since the first call. Had the repeated text restarted the time, the
  // label would still be showing.
  clock->advance(2s);
  runPosted();
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_FALSE(label.isClearing());

  label.setAnimatedText("first");
  clock->advance(5s);
  label.setAnimatedText("second");  // another text starts its own seven seconds
  // Ten seconds in, the first text's time is over, but "second" has been up for only five and must
  // survive until twelve.
  clock->advance(5s);
  runPosted();
  EXPECT_EQ(label.text(), "second");
  clock->advance(2s);
  runPosted();
  EXPECT_TRUE(label.text().isEmpty());
}

TEST_F(AnimatedTextTest, AnEmptyTextClearsAtOnceAndNoTextCancelsTheClearing) {
  label.setAnimatedText("sent");
  label.setAnimatedText("");
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_FALSE(label.isClearing());

  label.setAnimatedText("kept");
  // No text differs from an empty one: the label keeps "kept" and drops the pending clearing, so
  // even ten seconds change nothing.
  label.setAnimatedText(std::nullopt);
  clock->advance(10s);
  runPosted();
  EXPECT_EQ(label.text(), "kept");
}

TEST_F(AnimatedTextTest, AScreensMessageStaysFifteenSeconds) {
  label.setDisplayTime(VDVerificationCodeAnimatedTextfield::kScreenMessageTime);
  label.setAnimatedText("Deleted");
  // Fourteen seconds is past the usual seven and one short of fifteen.
  clock->advance(14s);
  runPosted();
  EXPECT_EQ(label.text(), "Deleted");
  clock->advance(1s);
  runPosted();
  EXPECT_TRUE(label.text().isEmpty());
}

TEST(MultipleMacTextFieldFormatterTest, TheSixtyFifthCharacterIsRefused) {
  velmor::widgets::MultipleMacTextFieldFormatter formatter;
  int position = 0;
  QString sixtyFour(64, QChar('a'));
  EXPECT_EQ(formatter.validate(sixtyFour, position), QValidator::Acceptable);
  QString sixtyFive(65, QChar('a'));
  EXPECT_EQ(formatter.validate(sixtyFive, position), QValidator::Invalid);
  // Characters, not UTF-16 halves: 64 characters outside the basic plane still fit.
  QString wide;
  // Each of these characters takes two UTF-16 units, so the string's size is 128 although it holds
  // 64 characters.
  for (int i = 0; i < 64; ++i) wide += QString::fromUcs4(U"\U0001F600", 1);
  EXPECT_EQ(formatter.validate(wide, position), QValidator::Acceptable);
}

}  // namespace
