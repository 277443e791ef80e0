// The console's progress pushes: the 5-second and growing-percentage rule, the first item replacing a
// queued preparing item in every channel, every browser getting every item, the stop item last, and the
// WebSocket route's session getting the same items as attributes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon/engine/ConsoleProgressItem.h"
#include "daemon/engine/ConsoleStatusPusher.h"
#include "tests/support/FakeConsoleLink.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using testsupport::FakeProgressChannel;

// Feeds progress messages to a pusher whose clock is moved by hand and compares the queues of two
// browser channels after each stage. Progress passes a time limit and a percentage check before it
// reaches the channels, and the stop item then closes the run. Preparing items are repeated from
// the pusher's own thread, so the test that counts them polls for the result. The last test puts a
// channel that takes attributes beside a text channel and sends both through the same run.
class ConsoleStatusPusherTest : public ::testing::Test {
 protected:
  static PlistDict progress(double percentage, const char* name = "a.txt") {
    return {{"filename", name}, {"RemotePercentage", percentage}, {"tansferMode", "[Full Backup]"}};
  }
  static std::string itemFor(double percentage, const char* name = "a.txt") {
    // The expected text comes from the same formatter the pusher uses, so these tests check when
    // and where items arrive, not their markup.
    return ConsoleProgressItem::progress(
        ConsoleProgressItem::fromProgressData(progress(percentage, name), ConsoleProgressItem::kTransferModeKey),
        "Backup", "acct", "1");
  }

  // Time moves when a test calls advance, so the limits of five and ten seconds are checked
  // without real waiting.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::vector<std::shared_ptr<FakeProgressChannel>> channels_{std::make_shared<FakeProgressChannel>(),
                                                              std::make_shared<FakeProgressChannel>()};
  bool linked_ = true;
  // Declared last, so it is destroyed first: its callback reads linked_ and channels_ through
  // this, and both must outlive it.
  ConsoleStatusPusher pusher_{[this] {
                                return linked_ ? std::vector<std::shared_ptr<ConsoleProgressChannel>>(
                                                     channels_.begin(), channels_.end())
                                               : std::vector<std::shared_ptr<ConsoleProgressChannel>>{};
                              },
                              clock_, "acct", /*isRestore=*/false};
};

TEST_F(ConsoleStatusPusherTest, MessagesThreeSecondsApartGiveAnItemAtMostEveryFiveSeconds) {
  pusher_.startUpdatingRemoteWithPreparingFileList();
  const std::string preparing = ConsoleProgressItem::preparing("Backup", "acct", "1");
  // Each channel must hold the item before progress starts, or its later absence would prove
  // nothing about replacement.
  for (const auto& channel : channels_) ASSERT_EQ(channel->items(), std::vector<std::string>{preparing});

  std::vector<std::string> expected;
  double percentage = 0;
  // The first message, at 3 s with 5%, comes too early; the one at 6 s with 10% is sent. Those at
  // 9 s and 12 s repeat the pattern, so the items left are 10, 20, 30 and 40%.
  for (int tick = 1; tick <= 8; ++tick) {  // 3, 6, … 24 seconds
    clock_->advance(std::chrono::seconds(3));
    percentage += 5;
    pusher_.sendRemoteOperationProgressWithData(progress(percentage));
    if (tick % 2 == 0) expected.push_back(itemFor(percentage));  // 6 s after the last item
  }
  // The preparing item is gone from both channels, and both got every item.
  for (const auto& channel : channels_) EXPECT_EQ(channel->items(), expected);
  EXPECT_TRUE(pusher_.stopUpdatingRemoteWithPreparingFileList());

  // Preparing pushes after progress add nothing.
  pusher_.sendRemotePreparingFileList();
  for (const auto& channel : channels_) EXPECT_EQ(channel->items(), expected);
}

TEST_F(ConsoleStatusPusherTest, APercentageThatDoesNotGrowSendsNothing) {
  pusher_.startUpdatingRemoteWithPreparingFileList();
  // Six seconds pass before each message in this test, so the time limit cannot be the reason when
  // one is dropped.
  clock_->advance(std::chrono::seconds(6));
  pusher_.sendRemoteOperationProgressWithData(progress(40));
  // The drop to 39 must not lower the mark: if it did, the 40 after it would count as growth and
  // be sent.
  for (double same : {40.0, 39.0, 40.0}) {
    clock_->advance(std::chrono::seconds(6));
    pusher_.sendRemoteOperationProgressWithData(progress(same));
  }
  clock_->advance(std::chrono::seconds(6));
  // A message without a percentage has nothing to compare and is dropped, even though enough time
  // has passed.
  pusher_.sendRemoteOperationProgressWithData(PlistDict{{"filename", "no percentage"}});
  for (const auto& channel : channels_) EXPECT_EQ(channel->items(), std::vector<std::string>{itemFor(40)});
}

TEST_F(ConsoleStatusPusherTest, TheStopItemComesLastAndAloneInEveryChannel) {
  pusher_.startUpdatingRemoteWithPreparingFileList();
  clock_->advance(std::chrono::seconds(6));
  pusher_.sendRemoteOperationProgressWithData(progress(10, "b<\"&.txt"));
  // Completion replaces the queued progress item in both channels, so a browser that polls late
  // finds the end and no outdated progress.
  pusher_.completeUpdatingRemoteProgressChannel();
  clock_->advance(std::chrono::seconds(6));
  pusher_.sendRemoteOperationProgressWithData(progress(90));  // a late message after the end
  const std::string stop = ConsoleProgressItem::stop("Backup", "acct", "1");
  for (const auto& channel : channels_) EXPECT_EQ(channel->items(), std::vector<std::string>{stop});
}

TEST_F(ConsoleStatusPusherTest, WithoutAConsoleLinkNothingIsQueued) {
  // The callback now returns an empty list while the channels still exist, so the test can check
  // that nothing reached them on another way.
  linked_ = false;
  pusher_.startUpdatingRemoteWithPreparingFileList();
  clock_->advance(std::chrono::seconds(6));
  pusher_.sendRemoteOperationProgressWithData(progress(10));
  pusher_.completeUpdatingRemoteProgressChannel();
  for (const auto& channel : channels_) EXPECT_TRUE(channel->items().empty());
}

// Waits (a bounded while) until the channel holds count items: the repeats come from the pusher's own thread.
bool waitForItems(const FakeProgressChannel& channel, std::size_t count) {
  // Polls for at most about five seconds. The final test is for equality, so an item too many
  // fails just as one too few does.
  for (int i = 0; i < 500 && channel.items().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return channel.items().size() == count;
}

TEST_F(ConsoleStatusPusherTest, ThePreparingItemRepeatsEveryTenSecondsUntilProgress) {
  pusher_.startUpdatingRemoteWithPreparingFileList();
  const std::string preparing = ConsoleProgressItem::preparing("Backup", "acct", "1");
  // The ten seconds are reached in two steps, 9 and 1, so the interval has to add up across
  // separate moves of the clock.
  clock_->advance(std::chrono::seconds(9));
  clock_->advance(std::chrono::seconds(1));
  // The clock moves on after the repeat has arrived, so the pusher's thread has dealt with one
  // interval before the next begins.
  ASSERT_TRUE(waitForItems(*channels_[0], 2));
  clock_->advance(std::chrono::seconds(10));
  // The other channel is polled this time; the loop below then confirms three items in both: the
  // first one and two repeats.
  ASSERT_TRUE(waitForItems(*channels_[1], 3));
  for (const auto& channel : channels_) EXPECT_EQ(channel->items(), std::vector<std::string>(3, preparing));

  // The first progress replaces them; the next tick ends the repeats, and the pusher goes without waiting.
  clock_->advance(std::chrono::seconds(1));
  // This is sent 21 s after the start but 1 s after the last repeat, and it still goes out: a
  // repeated preparing item does not restart the five-second limit.
  pusher_.sendRemoteOperationProgressWithData(progress(10));
  for (const auto& channel : channels_) EXPECT_EQ(channel->items(), std::vector<std::string>{itemFor(10)});
}

// A WebSocket-route session's feed: records the attributes it is handed; the text calls must not reach it.
class AttributesChannel : public ConsoleProgressChannel {
 public:
  void appendItem(const std::string& item) override { texts.push_back(item); }
  // Even a clear leaves an entry, so the check that texts is empty also catches a clearing call on
  // this channel.
  void clearItems() override { texts.emplace_back("(cleared)"); }
  void clearItemsAndAppend(const std::string& item) override { texts.push_back(item); }
  // This answer makes the pusher choose pushAttributes over the text calls for this channel.
  bool takesAttributes() const override { return true; }
  void pushAttributes(const nlohmann::json& attributes) override { pushed.push_back(attributes); }
  std::vector<std::string> texts;
  std::vector<nlohmann::json> pushed;
};

TEST(ConsoleStatusPusherWebSocketTest, TheRouteGetsEveryItemAsAttributesWithTheSizeInBytes) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto socket = std::make_shared<AttributesChannel>();
  auto browser = std::make_shared<FakeProgressChannel>();
  // The callback captures both channels by reference; they are declared before the pusher and so
  // are destroyed after it.
  ConsoleStatusPusher pusher([&] { return std::vector<std::shared_ptr<ConsoleProgressChannel>>{socket, browser}; },
                             clock, "acct", /*isRestore=*/true);
  pusher.startUpdatingRemoteWithPreparingFileList();
  clock->advance(std::chrono::seconds(6));
  // The size is given twice, as readable text and as a byte count, so the result shows which of
  // the two each route takes.
  const PlistDict data{{"filename", "b<\"&.txt"},         {"RemotePercentage", 12.5},
                       {"tansferMode", "[Incremental Restore]"}, {"Remotefilesize", "1.5 KB"},
                       {"fileSizeInBytes", std::int64_t{1536}},   {"RemoteCumulativeSize", "3 KB"},
                       {"RemoteTotalSize", "9 KB"},              {"RemoteTransferSpeed", "1 KB/s"},
                       {"elapsedtime", "00:00:06"},              {"estimatedTime", "00:00:42"}};
  pusher.sendRemoteOperationProgressWithData(data);
  clock->advance(std::chrono::seconds(2));
  pusher.sendRemoteOperationProgressWithData(data);  // too soon: dropped on both routes
  pusher.completeUpdatingRemoteProgressChannel();

  const auto fixed = [](nlohmann::json item) {
    // These four fields are the same in each item of this run; a restore gives opType "Restore"
    // and prgtype "3".
    item.update({{"bckstart", "0"}, {"opType", "Restore"}, {"username", "acct"}, {"prgtype", "3"}});
    return item;
  };
  // Preparing and stop items carry all nine fields as empty text, so they differ in desc alone.
  const nlohmann::json empty = {{"fname", ""},   {"type", ""},    {"fsize", ""},   {"cumsize", ""}, {"totrfsize", ""},
                                {"trfrate", ""}, {"totpers", ""}, {"telapse", ""}, {"tleft", ""}};
  auto preparing = fixed(empty);
  preparing["desc"] = "MSG_PREP_FILE_LIST";
  auto stop = fixed(empty);
  stop["desc"] = "?stop";
  // The mode "[Incremental Restore]" becomes type 2, the byte count 1536 is used instead of "1.5
  // KB", and 12.5 becomes text. The file name stays unescaped, because it is a JSON value and not
  // markup.
  const auto progress = fixed({{"desc", ""},          {"fname", "b<\"&.txt"}, {"type", "2"},
                               {"fsize", "1536"},     {"cumsize", "3 KB"},    {"totrfsize", "9 KB"},
                               {"trfrate", "1 KB/s"}, {"totpers", "12.5"},    {"telapse", "00:00:06"},
                               {"tleft", "00:00:42"}});
  // The preparing item stays in front of the progress here: this route is a sequence of pushes,
  // with no queue in which a later item replaces an earlier one.
  EXPECT_EQ(socket->pushed, (std::vector<nlohmann::json>{preparing, progress, stop}));
  EXPECT_TRUE(socket->texts.empty());
  // A polling browser beside it keeps its text items, the stop last.
  EXPECT_EQ(browser->items(), std::vector<std::string>{ConsoleProgressItem::stop("Restore", "acct", "3")});
}

}  // namespace
}  // namespace velmor::daemon
