// The older storage-service run's lists and command lines: a batch split by size between the two engines'
// lists, the first lists starting engines one and two (one engine when two is barred, none when cancelled),
// restore root lines, the golden argument list of each kind, output files named by the list's whole number,
// no empty proxy option, and a traced line without the secrets.
#include <gtest/gtest.h>

#include <map>

#include "daemon/engine/EngineCommandLine.h"
#include "daemon/legacy/ZTSEngineStarter.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"

namespace velmor::daemon::legacytest {
namespace {

using Kind = ZTSEngineValues::Kind;
using Args = std::vector<std::string>;

// One filled set of values that the cases copy and change. Fields not set here, such as
// dedupServer, dedupStatus, trash, defaultKey and keyChecksumsAgree, keep the struct's own
// defaults, so a changed default there changes what the golden lists below must say.
ZTSEngineValues valuesOf(Kind kind) {
  ZTSEngineValues v;
  v.kind = kind;
  v.executable = "/u";
  v.outputFile = "/w/OutData_3.txt";
  v.errorFile = "/w/ErrorData_3.txt";
  v.bandwidthFile = "/w/DKThrottle";
  // A proxy option with nothing after its equals sign. The cases that keep this value expect no
  // proxy entry at all; the dedup case sets "--proxy=p:1" and expects it right after the bandwidth
  // file.
  v.proxyArgument = "--proxy=";
  v.workFolder = "/w/";
  v.portArgument = "--port=443";
  v.keyFile = "/s/key";
  v.passwordFile = "/s/pw";
  v.cancelFile = "/w/intCancel";
  v.sourceFile = "/w/SourceA";
  // The capital letter counts: the golden lists expect "acct@srv", so the name has to be
  // lowercased on its way into the address.
  v.userName = "Acct";
  v.server = "srv";
  v.backupRoot = "/";
  v.destination = "/Mac";
  v.nickName = "Mac";
  v.deviceId = "dev";
  v.sourceRoot = "docs";
  v.restoreLocation = "/restore";
  // These two differ from deviceId and nickName so that a mix-up shows: the trash restore must
  // carry "odev" and "onick", the dedup backup "dev" and "Mac".
  v.onlineDeviceId = "odev";
  v.onlineNickName = "onick";
  return v;
}

// Whole lists are compared, so a moved, added or dropped option fails its case just as a wrong
// value does. Backups end with the local root and then the server address; restores end with the
// server address and then the local folder.
TEST(ZTSCommandLineTest, GoldenArgumentListsPerKind) {
  const std::string files = "--files-from=/w/SourceA";
  const std::string common = "--temp=/w/";
  std::vector<std::pair<ZTSEngineValues, Args>> cases;
  cases.push_back({valuesOf(Kind::onlineBackup),
                   {"/u", "--o=/w/OutData_3.txt", "--e=/w/ErrorData_3.txt", "--bw-file=/w/DKThrottle", "--relative",
                    "--add-progress", "--xml-output", "--encode", "--timeout=900", common, "--port=443",
                    "--pvt-key=/s/key", "--password-file=/s/pw", "--chk-cancel=/w/intCancel", files, "/",
                    "acct@srv::home/Mac"}});
  // With the dedup server and status both on, the address stops at "home" without the machine
  // folder, and the machine is told by the options that follow the address.
  auto dedup = valuesOf(Kind::onlineBackup);
  dedup.dedupServer = true;
  dedup.dedupStatus = true;
  dedup.proxyArgument = "--proxy=p:1";
  cases.push_back({dedup,
                   {"/u", "--o=/w/OutData_3.txt", "--e=/w/ErrorData_3.txt", "--bw-file=/w/DKThrottle", "--proxy=p:1",
                    "--relative", "--add-progress", "--xml-output", "--encode", "--timeout=900", common, "--port=443",
                    "--pvt-key=/s/key", "--password-file=/s/pw", "--chk-cancel=/w/intCancel", files, "/",
                    "acct@srv::home", "--seekid", "--nick-name=Mac", "--device-id=dev"}});
  auto local = valuesOf(Kind::localBackup);
  local.defaultKey = true;
  // Named because the next two cases are made from it by taking out one option each.
  const Args localArgs = {"/u", "--o=/w/OutData_3.txt", "--e=/w/ErrorData_3.txt", "--bw-file=/w/DKThrottle",
                          "--def-local=1", "--relative", "--no-versions", "--encode", "--enc-opt", "--add-progress",
                          "--xml-output", "--portable", "--portable-dest=/Mac/", common, "--port=443",
                          "--pvt-key=/s/key", "--password-file=/s/pw", "--chk-cancel=/w/intCancel", files, "/",
                          "acct@srv::home/Mac"};
  cases.push_back({local, localArgs});
  // Key checksums that do not agree: no default-key option.
  auto unchecked = local;
  unchecked.keyChecksumsAgree = false;
  Args withoutDefault = localArgs;
  // std::erase takes out only entries equal to this text, and its count is not looked at. The text
  // must match the one in localArgs exactly, or the case would go on expecting the full list.
  std::erase(withoutDefault, "--def-local=1");
  cases.push_back({unchecked, withoutDefault});
  // Copied from local, not from unchecked, so the default-key option stays and the cancel file is
  // the one difference the dedup server makes here.
  auto localDedup = local;
  localDedup.dedupServer = true;
  Args withoutCancel = localArgs;
  std::erase(withoutCancel, "--chk-cancel=/w/intCancel");
  cases.push_back({localDedup, withoutCancel});
  cases.push_back({valuesOf(Kind::onlineRestore),
                   {"/u", "--o=/w/OutData_3.txt", "--e=/w/ErrorData_3.txt", "--relative", "--type", "--add-progress",
                    "--xml-output", "--encode", common, "--port=443", "--timeout=900", "--pvt-key=/s/key",
                    "--password-file=/s/pw", "--chk-cancel=/w/intCancel", files, "acct@srv::home/docs", "/restore"}});
  auto marker = valuesOf(Kind::onlineRestore);
  // The marker stands for a set without a common root: its text must not reach the address, which
  // becomes "home//", and "--relative" gives way to "--no-relative".
  marker.sourceRoot = std::string(EngineCommandLine::kNoCommonRootMarker);
  cases.push_back({marker,
                   {"/u", "--o=/w/OutData_3.txt", "--e=/w/ErrorData_3.txt", "--no-relative", "--type",
                    "--add-progress", "--xml-output", "--encode", common, "--port=443", "--timeout=900",
                    "--pvt-key=/s/key", "--password-file=/s/pw", "--chk-cancel=/w/intCancel", files,
                    "acct@srv::home//", "/restore"}});
  // The trash restore has an option order of its own, with no "--relative" and no timeout, and
  // puts the files in a folder named after the online nickname below the restore location.
  auto trash = valuesOf(Kind::onlineRestore);
  trash.dedupServer = true;
  trash.trash = true;
  cases.push_back({trash,
                   {"/u", "--xml-output", "--o=/w/OutData_3.txt", "--e=/w/ErrorData_3.txt", "--port=443",
                    "--add-progress", "--encode", "--pvt-key=/s/key", "--password-file=/s/pw", "--trash", common,
                    "--device-id=odev", "--type", "--chk-cancel=/w/intCancel", files, "acct@srv::home/docs",
                    "/restore/onick/"}});
  cases.push_back({valuesOf(Kind::localRestore),
                   {"/u", "--o=/w/OutData_3.txt", "--e=/w/ErrorData_3.txt", "--relative", "--def-local=0", "--encode",
                    "--enc-opt", "--mask-name", "--portable", "--portable-dest=/Mac/", "--add-progress",
                    "--xml-output", common, "--port=443", "--timeout=900", "--pvt-key=/s/key",
                    "--password-file=/s/pw", "--chk-cancel=/w/intCancel", files, "acct@srv::home/Macdocs",
                    "/restore"}});
  // The printed number is the order of the push_back calls from 0: 2 is the local backup, 8 the
  // local restore. A new case belongs at the end if the others are to keep their numbers.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ZTSEngineStarter::argumentList(cases[i].first), cases[i].second) << "case " << i;

  // The dedup server stays on here, which shows that "--seekid" hangs on the dedup status and not
  // on the server kind.
  auto noSeek = dedup;
  noSeek.dedupStatus = false;
  const auto withoutSeek = ZTSEngineStarter::argumentList(noSeek);
  EXPECT_EQ(std::count(withoutSeek.begin(), withoutSeek.end(), "--seekid"), 0);
}

TEST(ZTSCommandLineTest, WholeListNumbersAndATraceWithoutSecrets) {
  // The number is all the digits after the last underscore: "File_12" gives 12, not 2. Since 0 is
  // a real list number, a name without a number gives -1.
  EXPECT_EQ(ZTSEngineStarter::listNumber("/w/File_2"), 2);
  EXPECT_EQ(ZTSEngineStarter::listNumber("/w/File_12"), 12);
  EXPECT_EQ(ZTSEngineStarter::listNumber("/w/File_Wifi_0"), 0);
  EXPECT_EQ(ZTSEngineStarter::listNumber("/w/File_x"), -1);
  const auto traced = ZTSEngineStarter::tracedCommandLine(ZTSEngineStarter::argumentList(valuesOf(Kind::onlineBackup)));
  EXPECT_EQ(traced.find("--pvt-key"), std::string::npos);
  EXPECT_EQ(traced.find("--password-file"), std::string::npos);
  // Without this check an empty trace would pass the two before it.
  EXPECT_NE(traced.find("--files-from=/w/SourceA"), std::string::npos);
}

// Worked through: "a" meets 0 and 0 and goes to list one; "b" meets 10 and 0, "c" meets 10 and 1,
// so both go to list two.
TEST(ZTSListSplitTest, EachPathGoesToTheLighterListTiesToListOne) {
  const std::map<std::string, std::uint64_t> sizes = {{"a", 10}, {"b", 1}, {"c", 1}, {"d", 0}, {"e", 0}};
  const auto sizeOf = [&](const std::string& p) { return sizes.at(p); };
  auto [one, two] = ZTSListWriter::split({"a", "b", "c"}, sizeOf);
  EXPECT_EQ(one, (Args{"a"}));
  EXPECT_EQ(two, (Args{"b", "c"}));
  // Each split starts from zero totals; with 10 and 2 carried over, "d" would land in list two.
  // Paths of size 0 leave the totals equal, so "e" follows "d" into list one.
  std::tie(one, two) = ZTSListWriter::split({"d", "e"}, sizeOf);
  EXPECT_EQ(one, (Args{"d", "e"})) << "equal totals go to list one";
  EXPECT_TRUE(two.empty());
}

class ZTSListWriterTest : public ZTSEngineTestFixture {
 protected:
  // A manager whose engines cannot start: no engine ends well and takes a waiting list while a test looks.
  std::shared_ptr<ZTSOperationManager> listManager() {
    auto manager = makeManager();
    // The tests still expect isEngineStarted to be true and lastArguments to be filled with this
    // path, so both tell of a start that was tried, not of a process that runs.
    manager->setExecutorPath(dir_.file("no-such-utility"));
    return manager;
  }
  // The engines' starts are what is looked at.
  void writeBatch(ZTSOperationManager& manager, ZTSListWriter& writer, const Args& paths) {
    // With a size of 1 for each path, a batch of two is split one to each list, so it takes two
    // paths to give engine two something to do.
    writer.setSizeOf([](const std::string&) { return 1; });
    writer.writeRestoreSetToOperationFiles(paths, false);
    (void)manager;
  }
};

TEST_F(ZTSListWriterTest, FirstListsStartEnginesOneAndTwoThenWait) {
  auto manager = listManager();
  ZTSListWriter writer(*manager);
  writeBatch(*manager, writer, {"/nowhere/a", "/nowhere/b"});
  EXPECT_EQ(manager->listsWritten(false), 2);
  EXPECT_TRUE(manager->isEngineStarted(1));
  EXPECT_TRUE(manager->isEngineStarted(2));
  const Args one = manager->lastArguments(1);
  const Args two = manager->lastArguments(2);
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one.front(), dir_.file("no-such-utility"));
  EXPECT_EQ(one.back(), "acct@127.0.0.1::home/TestMac");
  // Lists count from 0 and engines from 1: engine one takes list 0 and writes OutData_0.txt,
  // engine two takes list 1 and writes OutData_1.txt.
  EXPECT_EQ(std::count(one.begin(), one.end(), "--o=" + manager->workFolder() + "OutData_0.txt"), 1);
  EXPECT_EQ(std::count(two.begin(), two.end(), "--o=" + manager->workFolder() + "OutData_1.txt"), 1);
  // Each list went into its engine's source file and is gone.
  EXPECT_EQ(readFile(manager->sourceFile(1)), "/nowhere/a");
  EXPECT_EQ(readFile(manager->sourceFile(2)), "/nowhere/b");
  EXPECT_FALSE(std::filesystem::exists(writer.listPath(0, false)));
  // Numbering goes on over the batches: the first used 0 and 1, so this one path becomes list 2.
  writeBatch(*manager, writer, {"/nowhere/c"});
  EXPECT_TRUE(std::filesystem::exists(writer.listPath(2, false))) << "a later list waits for a free engine";
}

TEST_F(ZTSListWriterTest, OneEngineWhenTwoIsBarredAndNoneWhenCancelled) {
  auto barred = listManager();
  // Must be set before the batch is written, because writing the first lists is what starts the
  // engines.
  barred->setShouldStartEngineTwo(false);
  ZTSListWriter writer(*barred);
  writeBatch(*barred, writer, {"/nowhere/a", "/nowhere/b"});
  EXPECT_TRUE(barred->isEngineStarted(1));
  EXPECT_FALSE(barred->isEngineStarted(2));
  EXPECT_TRUE(std::filesystem::exists(writer.listPath(1, false)));

  auto cancelled = listManager();
  cancelled->CancelBackupProcess();
  ZTSListWriter second(*cancelled);
  writeBatch(*cancelled, second, {"/nowhere/a"});
  // The list is written even after a cancel; that it is still there shows no engine took it.
  EXPECT_TRUE(std::filesystem::exists(second.listPath(0, false)));
  EXPECT_FALSE(cancelled->isEngineStarted(1));
}

TEST_F(ZTSListWriterTest, RestoreListsBeginWithTheirRootLine) {
  auto manager = makeManager();
  ZTSListWriter writer(*manager);
  writer.setRestoreRootLine("//");
  EXPECT_EQ(writer.listText({"a", "b"}), "//\na\nb");
  writer.setRestoreRootLine(std::string(EngineCommandLine::kNoCommonRootMarker));
  EXPECT_EQ(writer.listText({"/x/a"}), std::string(EngineCommandLine::kNoCommonRootMarker) + "\n/x/a");
  // The root line stays set from one listText call to the next until it is replaced or cleared
  // like this.
  writer.setRestoreRootLine(std::nullopt);
  EXPECT_EQ(writer.listText({"a", "b"}), "a\nb") << "no line feed after the last path";
}

}  // namespace
}  // namespace velmor::daemon::legacytest
