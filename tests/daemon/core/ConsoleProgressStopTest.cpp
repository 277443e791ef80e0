// The stop of the console's progress: nothing without a console link, and with one every channel ends
// with the stop item of the operation.
#include <gtest/gtest.h>

#include <map>

#include "daemon/core/ConsoleProgressStop.h"
#include "daemon/engine/ConsoleProgressItem.h"
#include "tests/support/FakeConsoleLink.h"

namespace velmor::daemon {
namespace {

using testsupport::FakeConsoleLink;

// The lookup handed to stop_ reads links_ at each call, so a test can add links after the fixture
// is built. links_ is declared first and therefore outlives stop_. A profile missing from the map
// yields null, which stands for no console link.
class ConsoleProgressStopTest : public ::testing::Test {
 protected:
  std::map<std::string, std::shared_ptr<FakeConsoleLink>, std::less<>> links_;
  ConsoleProgressStop stop_{[this](std::string_view profile) -> std::shared_ptr<ConsoleSessionHandle> {
    const auto it = links_.find(profile);
    return it == links_.end() ? nullptr : it->second;
  }};
};

// The call names alice while only bob has a link, so bob's untouched item shows that no other
// profile's channel is used instead. The flag set beforehand stays true.
TEST_F(ConsoleProgressStopTest, AProfileWithoutAConsoleLinkIsLeftAlone) {
  links_["bob"] = std::make_shared<FakeConsoleLink>("acct", "bob", 1);
  links_["bob"]->channels[0]->appendItem("<item desc=\"\" />");
  stop_.setRemoteBackupStop(true);
  stop_.stopProgressChannel("Backup", "2", "alice", "acct");
  EXPECT_TRUE(stop_.remoteBackupStop());
  EXPECT_EQ(links_["bob"]->channels[0]->items(), std::vector<std::string>{"<item desc=\"\" />"});
}

TEST_F(ConsoleProgressStopTest, EveryWatchingChannelEndsWithTheStopItemAlone) {
  const auto link = std::make_shared<FakeConsoleLink>("acct", "alice", 2);
  links_["alice"] = link;
  // Both channels start with different items, so equality with a one-element list shows that older
  // items are removed, not just followed by the stop item.
  link->channels[0]->appendItem(ConsoleProgressItem::preparing("Backup", "acct", "1"));
  link->channels[1]->appendItem("<item desc=\"\" fname=\"a\" />");
  stop_.setRemoteBackupStop(true);
  stop_.stopProgressChannel("Restore", "4", "alice", "acct");
  const std::string expected = ConsoleProgressItem::stop("Restore", "acct", "4");
  for (const auto& channel : link->channels) EXPECT_EQ(channel->items(), std::vector<std::string>{expected});
  EXPECT_FALSE(stop_.remoteBackupStop());
}

}  // namespace
}  // namespace velmor::daemon
