// The main controller's search and trash navigation: a local-disk search needs its destination mounted,
// an account search never asks, and the trash follows the account's kind.
#include <gtest/gtest.h>

#include "app/shell/ScreenNavigation.h"

namespace {

using velmor::app::ScreenNavigation;
using Log = std::vector<std::string>;

// Writes its calls as text into the log it shares with the trash fakes and the hooks, so one
// comparison checks which calls were made and in what order.
struct RecordingSearch : velmor::app::SearchViewController {
  explicit RecordingSearch(Log& log) : log(log) {}
  void searchforPath(const std::string& pattern, const std::string& root) override {
    // The local flag is read at the moment of the call, so it must be set before the search
    // starts: a local search logs "search(*.txt,/,local)", an account search "search(*.txt,/)".
    log.push_back("search(" + pattern + "," + root + (isLocalSearch() ? ",local" : "") + ")");
  }
  void setMRestoreDeviceId(const std::string& device) override {
    log.push_back("search.device(" + device + ")");
  }
  Log& log;
};

// One class stands for both trash views; the name put before each entry tells which of them was
// called.
struct RecordingTrash : velmor::app::TrashViewController {
  RecordingTrash(Log& log, std::string name) : log(log), name(std::move(name)) {}
  void searchforPath(const std::string& pattern, const std::string&) override {
    log.push_back(name + ".search(" + pattern + ")");
  }
  void displayTrashDedupView() override { log.push_back(name + ".show"); }
  void setMRestoreDeviceId(const std::string& device) override {
    log.push_back(name + ".device(" + device + ")");
  }
  Log& log;
  std::string name;
};

class ScreenNavigationTest : public ::testing::Test {
 protected:
  // The hooks read the fixture's fields when they are called, so a test may change the
  // placeholder, volume or mount state after this returns. They capture the fixture, which must
  // outlive the result.
  ScreenNavigation make() {
    // A device handed on to a search or trash view would add a ".device(dev-1)" entry and fail the
    // exact log comparisons.
    restore.setMRestoreDeviceId("dev-1");
    ScreenNavigation::Hooks hooks;
    hooks.placeholder = [this] { return placeholder; };
    hooks.destinationVolume = [this] { return volume; };
    hooks.exists = [this](const std::string& path) {
      // Logged before answering, so a lookup shows even when the volume is missing.
      log.push_back("exists(" + path + ")");
      return mounted;
    };
    hooks.alert = [this](const std::string& message) { log.push_back("alert(" + message + ")"); };
    hooks.isNewDBZtsUser = [this] { return newDatabase; };
    hooks.showTrashPage = [this](bool tree) { log.push_back(tree ? "page(tree)" : "page(list)"); };
    return ScreenNavigation(account, {&search, &trash, &dedupTrash, &restore}, hooks);
  }

  // Declared ahead of the fakes, which hold references to it.
  Log log;
  velmor::app::AccountRecord account;
  RecordingSearch search{log};
  RecordingTrash trash{log, "trash"};
  RecordingTrash dedupTrash{log, "dedupTrash"};
  velmor::app::RemoteViewController restore;
  std::string placeholder = "Search your account";
  std::string volume = "/Volumes/Disk";
  bool mounted = false;
  bool newDatabase = false;
};

TEST_F(ScreenNavigationTest, ALocalSearchNeedsItsDestinationAndAnAccountSearchNeverAsks) {
  auto navigation = make();
  EXPECT_TRUE(navigation.displaySearchView("*.txt", "/"));
  // The volume is not mounted here either, yet no "exists" entry appears: an account search skips
  // the check.
  EXPECT_EQ(log, (Log{"search(*.txt,/)"}));

  log.clear();
  placeholder = ScreenNavigation::kLocalSearchPlaceholder;
  EXPECT_FALSE(navigation.displaySearchView("*.txt", "/"));
  EXPECT_EQ(log, (Log{"exists(/Volumes/Disk)", "alert(Unable to proceed as destination volume ejected.)"}));

  log.clear();
  mounted = true;
  EXPECT_TRUE(navigation.displaySearchView("*.txt", "/"));
  EXPECT_EQ(log, (Log{"exists(/Volumes/Disk)", "search(*.txt,/,local)"}));

  // No destination chosen at all: refused the same way, nothing looked up.
  log.clear();
  // The volume still counts as mounted from the step above, so the empty path alone causes the
  // refusal.
  volume.clear();
  EXPECT_FALSE(navigation.displaySearchView("*.txt", "/"));
  EXPECT_EQ(log, (Log{"alert(Unable to proceed as destination volume ejected.)"}));
}

TEST_F(ScreenNavigationTest, TheTrashFollowsTheAccountsKind) {
  struct Case {
    const char* name;
    bool dedup;
    bool newDatabase;
    Log expected;
  };
  // Either flag alone selects the tree; the list needs both to be false.
  const Case cases[] = {
      {"older account", false, false, {"page(list)", "trash.search(x)"}},
      {"new database", false, true, {"page(tree)", "dedupTrash.show"}},
      // The computer reaches the trash tree by the Restore tab's signal, not at display.
      {"dedup", true, false, {"page(tree)", "dedupTrash.show"}},
      {"dedup, new database", true, true, {"page(tree)", "dedupTrash.show"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so entries of the previous case must go first.
    log.clear();
    account.isDedup = c.dedup;
    newDatabase = c.newDatabase;
    make().displayTrashView("x", "/");
    EXPECT_EQ(log, c.expected);
  }
}

}  // namespace
