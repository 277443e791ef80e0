/*
 * Checks the life of a listing request, from asking for a folder to its answer or failure. The
 * hooks stand for the rest of the tab and only record what they are called with; no listing really
 * runs. A test fetches a path, then plays the source by calling listingFinished or listingFailed
 * itself. Fetching turns the controls off, and whichever way the request ends they have to come
 * back on.
 */
#include "app/restore/RemoteTreeListing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace {

using velmor::app::RemoteTree;
using velmor::app::RemoteTreeBuilder;
using velmor::app::RemoteTreeListing;
using velmor::app::RestoreTabState;
using Source = RemoteTreeBuilder::ListingSource;

// The storage utility's listing is scripted: the test answers what the tab asked for.
class RemoteTreeListingTest : public ::testing::Test {
 protected:
  // The tree gets its root first, since answers for "" go into it.
  RemoteTreeListingTest() {
    tree.setRootNodeWithPath();
    RemoteTreeListing::Hooks hooks;
    // With this true, a ZTS account's listing goes to the storage utility rather than the REST
    // API.
    hooks.shouldRunCLUCommand = [] { return true; };
    // Path, mode and source are joined into one string, so a single comparison checks all three.
    // Only rsync is named; the other sources leave no suffix.
    hooks.startOtherListing = [this](Source source, const std::string& path, bool local) {
      started.push_back(path + (local ? " local" : "") + (source == Source::Rsync ? " rsync" : ""));
    };
    hooks.setControlsEnabled = [this](bool on) { controlsEnabled = on; };
    hooks.reloadData = [this] { ++reloads; };
    hooks.saveDataToDisk = [this] { ++stores; };
    hooks.askForKey = [this](const std::string& text) { keyTexts.push_back(text); };
    hooks.logOutCancelledAccount = [this] { ++logOuts; };
    hooks.checkForDevices = [this] { ++deviceChecks; };
    listing = RemoteTreeListing::create(tree, state, clock, hooks);
  }
  static velmor::app::RemoteEntryRecord folder(const std::string& name) {
    return {{"FileName", name}, {"FileSize", "0"}, {"FileModificationDate", "2026/01/02 03:04:05"}, {"FileType", "D"}};
  }

  RemoteTree tree;
  RestoreTabState state;
  // Member initializers run before the constructor's body, so the clock already exists when the
  // listing is created with it. Time moves only when a test advances it.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<RemoteTreeListing> listing;
  std::vector<std::string> started, keyTexts;
  bool controlsEnabled = true;
  int reloads = 0, stores = 0, logOuts = 0, deviceChecks = 0;
};

TEST_F(RemoteTreeListingTest, AUtilityListingAnswersIntoTheTree) {
  listing->fetchFilesFromServerAtPath("", false);
  EXPECT_FALSE(controlsEnabled);
  EXPECT_EQ(started, (std::vector<std::string>{""}));
  EXPECT_EQ(listing->listingsUnderWay(), 1u);
  // Put in while the request is under way. The answer names only "a" and "b", so this path is
  // dropped and the changed selection has to be saved.
  tree.mBackupSet() = {"gone"};
  listing->listingFinished({"", {folder("a"), folder("b")}});
  EXPECT_TRUE(controlsEnabled);
  EXPECT_EQ(listing->listingsUnderWay(), 0u);
  EXPECT_NE(tree.nodeForPath("a"), nullptr);
  EXPECT_EQ(stores, 1);  // the vanished selection was stored again
  EXPECT_EQ(reloads, 1);

  // An answer for a folder a refresh cleared meanwhile makes nothing but gives the controls back.
  listing->fetchFilesFromServerAtPath("a", false);
  tree.setRootNodeWithPath();
  listing->listingFinished({"a", {folder("a/x")}});
  EXPECT_EQ(tree.nodeForPath("a/x"), nullptr);
  EXPECT_TRUE(controlsEnabled);
}

TEST_F(RemoteTreeListingTest, ADedupComputerNotChosenShowsNoDataAtOnce) {
  // A local listing for a dedup account without a device id has no source. Nothing is started, so
  // no answer will ever come: the placeholder has to go and the controls have to return within the
  // call itself.
  state.isDedup = true;
  listing->fetchFilesFromServerAtPath("", true);
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(controlsEnabled);
  EXPECT_TRUE(tree.root()->children.empty());
  EXPECT_EQ(listing->listingsUnderWay(), 0u);

  // With the computer chosen, a root listing holding only its folder lists that folder at once.
  state.mRestoreDeviceId = "abcdDEV1wxyz";
  state.mIsLocalDiskRestore = true;
  tree.setRootNodeWithPath();
  listing->fetchFilesFromServerAtPath("", true);
  // The answer holds only the device's folder, so a second request starts from inside
  // listingFinished, without another fetch by the test.
  listing->listingFinished({"", {folder("abcdDEV1wxyz/")}});
  EXPECT_EQ(started, (std::vector<std::string>{" local", "abcdDEV1wxyz local"}));
}

TEST_F(RemoteTreeListingTest, FailuresEmptyTheFolderAndReactByTheirText) {
  listing->fetchFilesFromServerAtPath("", false);
  // The second argument is the path of the failed folder, here the root. Its placeholder is
  // removed, so it does not go on looking as if it were loading.
  listing->listingFailed("Encryption verification failed", "");
  EXPECT_TRUE(tree.root()->children.empty());
  EXPECT_TRUE(controlsEnabled);
  EXPECT_EQ(keyTexts, (std::vector<std::string>{"Enter a valid encryption key"}));
  // With the failure above these make eleven, one more than the ten that still ask for the key.
  for (int i = 0; i < 10; ++i) listing->listingFailed("encryption verification failed", "");
  EXPECT_EQ(keyTexts.back(), "Too many attempts. Please try later");
  // An unrelated failure resets the key count.
  listing->listingFailed("network unreachable", "");
  EXPECT_EQ(listing->keyAttempts().attemptsForprivateKey(), 0u);
  // The text decides the reaction: a canceled account signs out, while missing device information
  // starts a check for devices.
  listing->listingFailed("YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT", "");
  EXPECT_EQ(logOuts, 1);
  listing->listingFailed("failed to get the device information", "");
  EXPECT_EQ(deviceChecks, 1);
}

TEST_F(RemoteTreeListingTest, RsyncAccountsListThroughTheirOwnSource) {
  state.isZTSUser = false;
  listing->fetchFilesFromServerAtPath("BackUp_nightly", false);
  EXPECT_EQ(started, (std::vector<std::string>{"BackUp_nightly rsync"}));
  // No answer was played for this request, so only the cancelling can bring the count back to
  // zero.
  listing->cancelAll();
  EXPECT_EQ(listing->listingsUnderWay(), 0u);
}

}  // namespace
