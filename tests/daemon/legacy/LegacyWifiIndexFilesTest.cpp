// The Wi-Fi route's files beside a destination's index: which batch files a rename takes and which it
// remembers, the folder of a dedup account's batches, links that are never followed, the pending list, and
// the stub tree's refusals (an empty or outside root, a file already there).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "daemon/legacy/LegacyWifiIndexFiles.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;

class LegacyWifiIndexFilesTest : public LegacyFixture {
 protected:
  LegacyWifiIndexFilesTest() {
    addResourceValues({{"ApplicationName", "Velmor"}, {"VolumesRoot", dir_.file("media")}});
    fs::create_directories(folder());
  }
  std::string folder() const { return dir_.file("media/USB/Velmor/acct/LDB"); }
  void put(const std::string& relative) const {
    fs::create_directories(fs::path(folder() + "/" + relative).parent_path());
    std::ofstream(folder() + "/" + relative) << relative;
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder()))
      found.insert(fs::relative(entry.path(), folder()).string());
    return found;
  }
};

TEST_F(LegacyWifiIndexFilesTest, ABatchIndexRenamesItsFinishedFilesAndRemembersThoseInProgress) {
  const struct {
    const char* index;
    std::set<std::string> after;
    std::set<std::string> pending;
  } rows[] = {
      {"3",
       {"a_wifi_3.dkt", "b_wifi_3.dkt.progress", "c_wifi_4.dkt.db", "sub", "sub/d_wifi_3.dkt"},
       {"b_wifi_3.dkt.progress"}},
      {"",
       {"a_wifi_3.dkt", "b_wifi_3.dkt.progress", "c_wifi_4.dkt", "sub", "sub/d_wifi_3.dkt"},
       {"b_wifi_3.dkt.progress"}},
  };
  for (const auto& row : rows) {
    fs::remove_all(folder());
    for (const char* name : {"a_wifi_3.dkt.db", "b_wifi_3.dkt.progress", "c_wifi_4.dkt.db", "sub/d_wifi_3.dkt.db"})
      put(name);
    LegacyWifiIndexFiles files(profile_);
    files.renameDktFileWithIndex(folder(), row.index);
    EXPECT_EQ(names(), row.after) << row.index;
    std::set<std::string> pending;
    for (const auto& path : files.pending()) pending.insert(fs::relative(path, folder()).string());
    EXPECT_EQ(pending, row.pending) << row.index;
  }
  // The key is a plain part of the name: batch 1's also takes batch 12's files.
  fs::remove_all(folder());
  put("e_wifi_12.dkt.db");
  LegacyWifiIndexFiles files(profile_);
  files.renameDktFileWithIndex(folder(), "1");
  EXPECT_EQ(names(), (std::set<std::string>{"e_wifi_12.dkt"}));
  // A taken name leaves the file as it is.
  put("f_wifi_2.dkt.db");
  put("f_wifi_2.dkt");
  files.renameDktFileWithIndex(folder(), "2");
  EXPECT_TRUE(fs::exists(folder() + "/f_wifi_2.dkt.db"));
}

TEST_F(LegacyWifiIndexFilesTest, ALinkedFolderIsNeverEnteredAndTheLeftoverQuestionSeesEveryProgressName) {
  const std::string outside = dir_.file("outside");
  fs::create_directories(outside);
  std::ofstream(outside + "/g_wifi_1.dkt.db") << "not the drive's";
  fs::create_directory_symlink(outside, folder() + "/linked");
  put("h_wifi_1.dkt.db");
  put("other.progress");
  LegacyWifiIndexFiles files(profile_);
  EXPECT_TRUE(files.isWifiDKTRenamingLeft(folder()));
  EXPECT_TRUE(fs::exists(outside + "/g_wifi_1.dkt.db"));
  EXPECT_TRUE(fs::exists(folder() + "/h_wifi_1.dkt"));
  fs::remove(folder() + "/other.progress");
  EXPECT_FALSE(files.isWifiDKTRenamingLeft(folder()));
}

TEST_F(LegacyWifiIndexFilesTest, ADedupAccountsBatchesLieBelowItsServerRootButTheListStaysBesideTheIndex) {
  EXPECT_EQ(LegacyWifiIndexFiles::batchFolder(folder(), 2, "Root7"), folder() + "/Root7");
  EXPECT_EQ(LegacyWifiIndexFiles::batchFolder(folder(), 0, "Root7"), folder());
  EXPECT_EQ(LegacyWifiIndexFiles::batchFolder("Disk/LDB", 0, ""), dir_.file("media/Disk/LDB"));
  put("Root7/i_wifi_1.dkt.progress");
  LegacyWifiIndexFiles files(profile_);
  files.renameDktFileWithIndex(LegacyWifiIndexFiles::batchFolder(folder(), 2, "Root7"), "");
  const std::string list = folder() + "/wifiDkt";
  const struct {
    bool remembered, smallFiles;
    std::optional<std::vector<std::string>> list;
  } rows[] = {
      {false, false, std::nullopt},
      {false, true, std::vector<std::string>{""}},
      {true, false, std::vector<std::string>{folder() + "/Root7/i_wifi_1.dkt.progress"}},
  };
  for (const auto& row : rows) {
    fs::remove(list);
    const LegacyWifiIndexFiles& used = row.remembered ? files : LegacyWifiIndexFiles(profile_);
    EXPECT_EQ(used.writePendingList(folder(), row.smallFiles), row.list.has_value());
    const auto written = platform::PropertyList::readFile(list);
    ASSERT_EQ(written.has_value(), row.list.has_value());
    if (!written) continue;
    std::vector<std::string> entries;
    for (const auto& item : *written->asArray()) entries.push_back(item.stringValue());
    EXPECT_EQ(entries, *row.list);
  }
  // A list folder that is a link gets no list.
  fs::create_directory_symlink(folder(), dir_.file("media/USB/linkedLDB"));
  EXPECT_FALSE(files.writePendingList(dir_.file("media/USB/linkedLDB"), true));
}

TEST_F(LegacyWifiIndexFilesTest, AStubIsWrittenOnlyBelowTheWifiBaseAndNeverOverAFile) {
  const std::string base = LegacyWifiIndexFiles::wifiBase(dir_.file("media/USB"), "acct");
  EXPECT_EQ(base, dir_.file("media/USB/VelmorLocal/WIFI/acct"));
  const std::string source = dir_.file("data/report.txt");
  fs::create_directories(fs::path(source).parent_path());
  std::ofstream(source) << "twelve bytes";
  const LegacyWifiIndexFiles files(profile_);
  for (const std::string& root : {std::string(), std::string("relative/root"), dir_.file("media/USB/elsewhere")}) {
    const auto result = files.createTempFolderStructureForWifi(root, base, {source});
    EXPECT_EQ(result.written, 0) << root;
    EXPECT_EQ(result.refused.size(), 1u) << root;
  }
  std::ifstream in(source);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "twelve bytes");

  const std::string root = base + "/Office/6D8E774E749";
  const auto first = files.createTempFolderStructureForWifi(root, base, {source, dir_.file("data/missing")});
  EXPECT_EQ(first.written, 1);
  EXPECT_EQ(first.refused.size(), 1u);
  const auto stub = platform::PropertyList::readDictionary(root + source);
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->at("Filesize").intValue(), 12);
  EXPECT_GT(stub->at("FileModificationDate").doubleValue(), 0.0);
  const auto again = files.createTempFolderStructureForWifi(root, base, {source});
  EXPECT_EQ(again.written, 0);
  ASSERT_EQ(again.refused.size(), 1u);
  EXPECT_NE(again.refused[0].find("already"), std::string::npos);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
