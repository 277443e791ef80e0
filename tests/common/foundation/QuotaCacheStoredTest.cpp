// The quota file as the older job reads and writes it: values stored as numbers or scrambled texts, the
// stored form every reader takes, and updates that lose no change another writer makes at the same time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "common/foundation/QuotaCache.h"
#include "common/foundation/StringExtensions.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

using platform::PlistDict;
using platform::PlistValue;

class QuotaCacheStoredTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("users/ann/UserDetails.plist"); }
  void write(const PlistDict& root) {
    dir_.write("users/ann/UserDetails.plist", platform::PropertyList::toXml(PlistValue(root)));
  }
  testsupport::TempDir dir_;
};

TEST_F(QuotaCacheStoredTest, StoredValuesReadAsNumbersWithMissingKeysZeroAndOnlyUsedRaised) {
  struct Case {
    const char* what;
    std::optional<PlistDict> file;
    QuotaCache::Figures expected;
  };
  const Case cases[] = {
      {"numbers", PlistDict{{"TOTALQUOTASIZE", 2048.5}, {"USEDQUOTASIZE", 10}}, {2048.5, 10}},
      {"scrambled texts",
       PlistDict{{"TOTALQUOTASIZE", encryptedString("5120.000000")}, {"USEDQUOTASIZE", encryptedString("7.250000")}},
       {5120, 7.25}},
      {"plain texts of older builds", PlistDict{{"TOTALQUOTASIZE", "1024"}, {"USEDQUOTASIZE", "2.00"}}, {1024, 2}},
      {"missing keys", PlistDict{{"other", "x"}}, {0, 0}},
      {"negative used raised, negative total kept", PlistDict{{"TOTALQUOTASIZE", -3}, {"USEDQUOTASIZE", -5}}, {-3, 0}},
      {"missing file", std::nullopt, {0, 0}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.file("users"));
    if (c.file) write(*c.file);
    EXPECT_EQ(QuotaCache::readStored(path()), c.expected) << c.what;
  }
}

TEST_F(QuotaCacheStoredTest, AnUpdateStoresTheScrambledDecimalFormThatReadsBack) {
  // A missing file is made.
  ASSERT_TRUE(QuotaCache::update(path(), {1024, -5}));
  auto root = platform::LockedPlist::read(path());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->at("TOTALQUOTASIZE"), PlistValue(encryptedString("1024.000000")));
  EXPECT_EQ(root->at("USEDQUOTASIZE"), PlistValue(encryptedString("0.000000")));

  // An existing file keeps its other keys; a total of 0 is stored as 0, never as a made-up figure.
  write({{"TOTALQUOTASIZE", "5"}, {"keep", "me"}});
  ASSERT_TRUE(QuotaCache::update(path(), {0, 2}));
  root = platform::LockedPlist::read(path());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->at("keep"), PlistValue("me"));
  EXPECT_EQ(root->at("TOTALQUOTASIZE"), PlistValue(encryptedString("0.000000")));
  EXPECT_EQ(QuotaCache::readStored(path()), (QuotaCache::Figures{0, 2}));

  ASSERT_TRUE(QuotaCache::update(path(), {2, 1.5}));
  EXPECT_EQ(QuotaCache::readStored(path()), (QuotaCache::Figures{2, 1.5}));
}

TEST_F(QuotaCacheStoredTest, AThreadAndASecondProcessUpdatingAtOnceKeepBothChanges) {
  write({});
  constexpr int kRounds = 60;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The application's side: keys of its own, added one by one.
    bool ok = true;
    for (int i = 0; i < kRounds; ++i)
      ok = platform::LockedPlist::update(path(), [&](PlistDict& root) { root["app" + std::to_string(i)] = i; }) && ok;
    ::_exit(ok ? 0 : 1);
  }
  std::thread daemonSide([&] {
    for (int i = 1; i <= kRounds; ++i) QuotaCache::update(path(), {1000.0 + i, static_cast<double>(i)});
  });
  daemonSide.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto root = platform::LockedPlist::read(path());
  ASSERT_TRUE(root);
  for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(root->count("app" + std::to_string(i))) << i;
  EXPECT_EQ(QuotaCache::readStored(path()), (QuotaCache::Figures{1000.0 + kRounds, kRounds}));
}

}  // namespace
}  // namespace velmor
