#include "common/widgets/VDVerificationCodeAnimatedTextfield.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace std::chrono_literals;
using velmor::widgets::VDVerificationCodeAnimatedTextfield;

class AnimatedTextTest : public ::testing::Test {
 protected:
  void runPosted() {
    while (!posted.empty()) {
      auto block = std::move(posted.front());
      posted.pop_front();
      block();
    }
  }
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::deque<std::function<void()>> posted;
  VDVerificationCodeAnimatedTextfield label{nullptr, clock,
                                            [this](std::function<void()> block) { posted.push_back(std::move(block)); }};
};

TEST_F(AnimatedTextTest, ATextClearsAfterSevenSecondsAndTheSameTextAgainKeepsTheTime) {
  label.setAnimatedText("Invalid code");
  clock->advance(5s);
  runPosted();
  label.setAnimatedText("Invalid code");
  clock->advance(2s);
  runPosted();
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_FALSE(label.isClearing());

  label.setAnimatedText("first");
  clock->advance(5s);
  label.setAnimatedText("second");  // another text starts its own seven seconds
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
  label.setAnimatedText(std::nullopt);
  clock->advance(10s);
  runPosted();
  EXPECT_EQ(label.text(), "kept");
}

}  // namespace
