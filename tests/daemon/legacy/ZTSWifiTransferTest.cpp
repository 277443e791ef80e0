// The Wi-Fi storage device's transfer path of the older storage-service manager, against an HTTPS stand-in of
// the device: uploads (session renewal, the checksum file first, statuses that fail, a refused address),
// downloads into the staging folder (checked names, encoded segments, empty bodies), zip copies and their
// unpack order, failed zips, and the end test of a device backup.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "daemon/legacy/ZTSWifiTransfer.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon::legacytest {
namespace {

using testsupport::HttpsStandIn;

// The utility's line for a finished file.
std::string outputLine(const std::string& name, std::uint64_t size = 10) {
  // The blanks go in before the closing mark, so a line is at least 83 characters long: 80 for the
  // padded text and 3 for the ending. That keeps it clear of the short lines that the transfer
  // code ignores, as the "[short]" check further down shows.
  std::string text = "<item offset=\"0\" size=\"" + std::to_string(size) + "\" tottrf_sz=\"" + std::to_string(size) +
                     "\" tot_sz=\"0\" cum_size=\"0\" per=\"100\" rate_trf=\"0.00kB/s\" remain_time=\"0\" "
                     "trf_type=\"FULL\" fname=\"" + name + "\"";
  while (text.size() < 80) text += ' ';
  return text + " />";
}

// Transfers run in the background, so a test calls waitUntilIdle() before it reads counts, events
// or requests. The last test leaves that wait out on purpose, to look at the manager while an
// upload is still open.
class ZTSWifiTransferTest : public ZTSEngineTestFixture {
 protected:
  // The flags put the manager into a local backup to the Wi-Fi device, with the volume as its
  // destination. The volume folder is made here because downloads compare with files on it and
  // zips are copied into it.
  void SetUp() override {
    manager_ = makeManager();
    manager_->setMIsLocalBackup(true);
    manager_->setMIsWifiDevice(true);
    manager_->setIsVelmorWifiDevice(true);
    manager_->setDestinationPath(volume());
    std::filesystem::create_directories(volume());
    wifi().setDevice(device());
  }
  void TearDown() override { manager_.reset(); }
  ZTSWifiTransfer::Device device() const {
    ZTSWifiTransfer::Device d;
    d.uploadTemplate = device_.url("/webdav/%@/%@/%@/%@");
    d.address = device_.url("/");
    d.certificate = HttpsStandIn::certificates().caCertificateDerBase64;
    // Long enough for the slowest scripted reply, 800 ms in the last test, while a hanging request
    // still ends.
    d.timeout = std::chrono::seconds(10);
    return d;
  }
  std::string volume() const { return dir_.file("volume/Acct/TestMac"); }
  ZTSWifiTransfer& wifi() { return manager_->wifiTransfer(); }
  std::vector<std::string> named(const std::string& name) const { return controller_->named(name); }
  std::vector<std::string> requestPaths() const {
    std::vector<std::string> paths;
    for (const auto& r : device_.requests()) paths.push_back(r.method + " " + r.target);
    return paths;
  }

  HttpsStandIn device_;
  std::shared_ptr<ZTSOperationManager> manager_;
};

TEST(ZTSWifiTransferNamesTest, RelativePathsAndZipNumbers) {
  // The check works on whole path components: "docs/../x" is refused, while "..a/b.." passes
  // because its dots are just part of longer names. The string with a zero byte needs its explicit
  // length, since a plain literal would end at "a" and be accepted.
  const std::vector<std::pair<std::string, bool>> paths = {
      {"docs/a.txt", true}, {"a", true},          {"../x", false},      {"docs/../x", false}, {"./a", false},
      {"/etc/x", false},    {"docs//a", false},   {"docs/", false},     {"", false},
      {std::string("a\0b", 3), false},            {"a\nb", false},      {"..a/b..", true}};
  for (const auto& [path, ok] : paths) EXPECT_EQ(ZTSWifiTransfer::isCheckedRelativePath(path), ok) << path;
  // The whole number names the zip: zip 12 is not zip 2.
  EXPECT_EQ(ZTSWifiTransfer::zipNumberOf("/v/zipFile_12.zip"), 12);
  // Zero is a real zip number, so callers must test whether a value is there and not whether it is
  // nonzero.
  EXPECT_EQ(ZTSWifiTransfer::zipNumberOf("zipFile_0.zip"), 0);
  // The prefix, the digits and the ending must all match to the last character; a sign, a trailing
  // letter or a longer extension gives no number.
  for (const std::string bad : {"zipFile_.zip", "zipFile_1a.zip", "zip_1.zip", "zipFile_1.zipx", "zipFile_-1.zip"})
    EXPECT_FALSE(ZTSWifiTransfer::zipNumberOf(bad)) << bad;
  EXPECT_TRUE(ZTSWifiTransfer::wifiDefaultAuthentication("admin", "any"));
}

TEST_F(ZTSWifiTransferTest, AnUploadSendsTheChecksumFileFirstAndReportsItsProgress) {
  // The blank in the name shows that the target is encoded (a%20b.txt) while the reported file
  // name below stays the local path.
  const std::string file = makeFile("docs/a b.txt", "content");
  makeFile("docs/a b.txt_.chk", "sum");
  wifi().transferFileToWifiDiskWithName(file, outputLine(file));
  wifi().waitUntilIdle();
  // The order matters here: the checksum file must reach the device before the file it belongs to.
  // Both are PUT requests that come from a single call.
  const std::vector<std::string> expected = {"PUT /webdav/Acct/tree/docs/a%20b.txt_.chk",
                                             "PUT /webdav/Acct/tree/docs/a%20b.txt"};
  EXPECT_EQ(requestPaths(), expected);
  EXPECT_EQ(device_.requests().at(1).body, "content");
  ASSERT_EQ(named("deviceData").size(), 1u);
  const auto record = nlohmann::json::parse(named("deviceData")[0]);
  EXPECT_EQ(record["filename"], file);
  EXPECT_EQ(record["fileTransferedStatus"], "Done");
  // A finished file is told by its status alone; the percent key is left out of the record.
  EXPECT_FALSE(record.contains("currentFilePercent"));
  // Two requests went out but one file counts, because the checksum file is not a file of the
  // backup in its own right.
  EXPECT_EQ(manager_->mSuccessCount(), 1);
  EXPECT_EQ(manager_->mFailureCount(), 0);
  // The result is the number of transfers still open, so 0 means idle; the last test sees 1 while
  // an upload is waiting for its reply.
  EXPECT_EQ(wifi().didFinishUnarchiver(), 0);
}

TEST_F(ZTSWifiTransferTest, FailedUploadsAreCountedAndAnUploadWithoutOutputTellsNothing) {
  const std::string refused = makeFile("docs/refused.txt", "x");
  const std::string quiet = makeFile("docs/quiet.txt", "x");
  device_.script("/webdav/Acct/tree/docs/refused.txt", {HttpsStandIn::Reply(500, "no")});
  device_.script("/webdav/Acct/tree/docs/quiet.txt", {HttpsStandIn::Reply(500, "no")});
  wifi().transferFileToWifiDiskWithName(refused, outputLine(refused));
  // Without an output line there is nothing to report the failure by. The device answers 500 as it
  // does for the first file, yet no error is told and the failure count stays as it was.
  wifi().transferFileToWifiDiskWithName(quiet, std::nullopt);
  // An empty file name is dropped: neither an error nor a failure comes from it, although its
  // output line names a file.
  wifi().transferFileToWifiDiskWithName("", outputLine("/tree/none"));
  wifi().waitUntilIdle();
  const std::vector<std::string> errors = {"[Error Info] error in transfer to device : " + refused};
  EXPECT_EQ(named("error"), errors);
  EXPECT_EQ(manager_->mFailureCount(), 1);
  EXPECT_TRUE(named("deviceData").empty());
  EXPECT_EQ(wifi().didFinishUnarchiver(), 0);
  // A short or unnamed line is no file's.
  wifi().modifyFailCountDueToTransferFailureForOutPutString("[short]");
  // The line is long enough to be read, but the name "(null)" stands for a file without a name, so
  // the count stays at 1.
  wifi().modifyFailCountDueToTransferFailureForOutPutString(outputLine("(null)"));
  EXPECT_EQ(manager_->mFailureCount(), 1);
}

TEST_F(ZTSWifiTransferTest, AnAddressWithoutHttpsOrPinIsNeverAsked) {
  for (const bool plain : {true, false}) {
    auto d = device();
    if (plain) {
      d.uploadTemplate = "http://127.0.0.1:" + std::to_string(device_.port()) + "/webdav/%@/%@/%@/%@";
      d.address = "http://127.0.0.1:" + std::to_string(device_.port()) + "/";
    } else {
      d.certificate = "bm90IGEgY2VydGlmaWNhdGU=";
    }
    wifi().setDevice(d);
    const std::string file = makeFile("docs/a.txt", "x");
    wifi().transferFileToWifiDiskWithName(file, outputLine(file));
    wifi().copyFileToLocalDiskFromLocalDeviceWithName("docs/a.txt");
    wifi().waitUntilIdle();
    EXPECT_TRUE(device_.requests().empty()) << plain;
    EXPECT_FALSE(wifi().callWifiService(d.address + "status")) << plain;
  }
  // Each round fails one upload and one download, and there are two rounds: 2 x 2 = 4. The direct
  // service call returns false and adds nothing to the count.
  EXPECT_EQ(manager_->mFailureCount(), 4);
}

TEST_F(ZTSWifiTransferTest, TheFiveHundredAndFirstTransferUsesANewSession) {
  const std::string file = makeFile("docs/a.txt", "x");
  // Passing no output line keeps 500 transfers from filling the controller with records; the
  // session limit counts them all the same.
  for (int i = 0; i < 500; ++i) wifi().transferFileToWifiDiskWithName(file, std::nullopt);
  wifi().waitUntilIdle();
  EXPECT_EQ(wifi().sessionsCreated(), 1);
  EXPECT_EQ(wifi().transferCount(), 500);
  wifi().transferFileToWifiDiskWithName(file, std::nullopt);
  wifi().waitUntilIdle();
  EXPECT_EQ(wifi().sessionsCreated(), 2);
  // The count restarts with the new session and already includes the transfer that caused the
  // renewal, hence 1 and not 0.
  EXPECT_EQ(wifi().transferCount(), 1);
  // The change of session loses no upload: 500 + 1 requests arrived.
  EXPECT_EQ(device_.requestCount("/webdav/Acct/tree/docs/a.txt"), 501);
}

TEST_F(ZTSWifiTransferTest, DownloadsAreStagedWithTheVolumesDateAndHandedToTheEngines) {
  std::filesystem::create_directories(volume() + "/docs");
  // The volume's copies have other contents than the device's replies, so the staged files can be
  // told apart from them. Their presence supplies the date.
  std::ofstream(volume() + "/docs/a b.txt") << "on volume";
  std::ofstream(volume() + "/docs/a b.txt_.chk") << "sum";
  // The first entry is the access time and the second the modification time; the staged file must
  // take over the second.
  const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (volume() + "/docs/a b.txt").c_str(), times, 0), 0);
  const std::string base = "/data/UsbDisk1/Volume1/VelmorLocal/Acct/docs/";
  device_.script(base + "a b.txt", {HttpsStandIn::Reply(200, "device bytes")});
  device_.script(base + "a b.txt_.chk", {HttpsStandIn::Reply(200, "device sum")});
  device_.script(base + "empty.txt", {HttpsStandIn::Reply(200, "")});
  device_.script(base + "gone.txt", {HttpsStandIn::Reply(404, "missing")});
  // While a search is running, fetched names are collected in fetchedFiles() and not yet handed to
  // the engines.
  wifi().setRestoreSearchRunning(true);
  for (const std::string name : {"docs/a b.txt", "docs/empty.txt", "docs/gone.txt", "../x"})
    wifi().copyFileToLocalDiskFromLocalDeviceWithName(name);
  wifi().waitUntilIdle();

  // The first request is for the checksum file, as with uploads, and the blank is encoded within
  // its path segment while the slashes stay.
  EXPECT_EQ(device_.requests().at(0).target, "/data/UsbDisk1/Volume1/VelmorLocal/Acct/docs/a%20b.txt_.chk");
  EXPECT_EQ(device_.requestCount(base + "a b.txt"), 1);
  const std::string staged = wifi().restoreStagingFolder() + "/docs/a b.txt";
  EXPECT_EQ(readFile(staged), "device bytes");
  EXPECT_EQ(readFile(staged + "_.chk"), "device sum");
  struct stat info {};
  ASSERT_EQ(::lstat(staged.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'500'000'000);
  // A reply of 200 with no content counts as a failed download and must not leave an empty file
  // that a restore would put in place.
  EXPECT_FALSE(std::filesystem::exists(wifi().restoreStagingFolder() + "/docs/empty.txt"));
  // The empty body, the missing file and the refused name are failures; the refused name asked nothing.
  const std::vector<std::string> errors = {"[Error Info] error in transfer to device : ../x",
                                           "[Error Info] error in transfer to device : docs/empty.txt",
                                           "[Error Info] error in transfer to device : docs/gone.txt"};
  auto told = named("error");
  // Downloads may end in any order, so the errors are sorted before comparing; "../x" comes first
  // because a dot sorts before a letter.
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, errors);
  EXPECT_EQ(manager_->mFailureCount(), 3);
  EXPECT_EQ(wifi().fetchedFiles(), std::vector<std::string>{"docs/a b.txt"});

  // Once the search is over, a fetched file goes to the engines' small-file list at once.
  wifi().setRestoreSearchRunning(false);
  device_.script(base + "b.txt", {HttpsStandIn::Reply(200, "b")});
  wifi().copyFileToLocalDiskFromLocalDeviceWithName("docs/b.txt");
  wifi().waitUntilIdle();
  // The hand-over runs on the queue. This empty block returns once the work queued before it is
  // done, so the list file can be read.
  queue_->sync([] {});
  // The name held back during the search went along with the new one, so both appear in the list
  // and none is left behind.
  EXPECT_TRUE(wifi().fetchedFiles().empty());
  const std::string list = readFile(manager_->listBase(true) + "_0");
  EXPECT_NE(list.find("docs/a b.txt"), std::string::npos) << list;
  EXPECT_NE(list.find("docs/b.txt"), std::string::npos) << list;
  EXPECT_EQ(wifi().didFinishUnarchiver(), 0);
}

// Adds staged zips to the transfer fixture. Their bytes are plain text, which is enough because
// these tests follow the copying and the order of steps and unpack nothing.
class ZTSWifiZipTest : public ZTSWifiTransferTest {
 protected:
  std::string stageZip(std::int64_t n, const std::string& bytes) {
    const std::string path = wifi().tempDestinationPath() + "/zipFile_" + std::to_string(n) + ".zip";
    std::filesystem::create_directories(wifi().tempDestinationPath());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(ZTSWifiZipTest, ZipsReachTheVolumeAndUnpackInNumberOrder) {
  // The numbers have gaps, and 12 would sort before 2 as text, so the order found below can come
  // from comparing numbers only.
  for (const std::int64_t n : {0, 2, 3, 12}) {
    const std::string staged = stageZip(n, "zip " + std::to_string(n));
    wifi().transferZipWithIndex(n);
    // Waiting within the loop lets each zip arrive before the next is staged, which makes the
    // unpack order below repeatable.
    wifi().waitUntilIdle();
    EXPECT_EQ(readFile(volume() + "/zipFile_" + std::to_string(n) + ".zip"), "zip " + std::to_string(n));
    EXPECT_FALSE(std::filesystem::exists(staged)) << n;
  }
  ASSERT_TRUE(wifi().unpackStep(0));
  // The first zip has nothing before it to wait for, so the value is absent.
  EXPECT_FALSE(wifi().unpackStep(0)->waitsForCount());
  EXPECT_EQ(wifi().unpackStep(3)->waitsForCount(), 2);
  // Zip 12 waits for 3 and not for 11. Waiting for numbers that were never sent would hold the
  // unpacking up for good.
  EXPECT_EQ(wifi().unpackStep(12)->waitsForCount(), 3);
  EXPECT_FALSE(wifi().unpackStep(12)->isTransfer());
  // Unpacking takes place one level above the destination path, in Acct and not in Acct/TestMac.
  EXPECT_EQ(wifi().unpackStep(12)->locationPath(), dir_.file("volume/Acct"));
  EXPECT_EQ(wifi().didFinishUnarchiver(), 0);

  // A zip put in place is renamed and its files go.
  ASSERT_TRUE(wifi().write3MBWifrArididOutputWithData("lines", 3));
  // The number arrives as text and leads to both files of that zip: the copy on the volume and the
  // kept lines in wifiOutput_3.
  wifi().didFinishUnArchiverForFiles("3");
  EXPECT_EQ(named("renameDkt"), std::vector<std::string>{"3"});
  EXPECT_FALSE(std::filesystem::exists(volume() + "/zipFile_3.zip"));
  EXPECT_FALSE(std::filesystem::exists(manager_->workFolder() + "wifiOutput_3"));
  EXPECT_EQ(wifi().didFinishUnarchiver(), 0);
}

TEST_F(ZTSWifiZipTest, AZipThatCannotBeCopiedFailsItsFiles) {
  // Its files' lines, kept by their staged paths; the zip itself is missing.
  platform::PlistDict lines;
  const std::string tmp = wifi().tempDestinationPath();
  // Each line is keyed by the file's full staged path. Later calls give just "/f1", so the
  // temporary folder must be put in front of it to find the line.
  for (const std::string name : {"/f1", "/f2"}) lines[tmp + name] = platform::PlistValue(outputLine(tmp + name));
  ASSERT_TRUE(wifi().write3MBWifrArididOutputWithData(platform::PropertyList::toXml(platform::PlistValue(lines)), 5));
  wifi().didStartUnarchivingOfZipFileIndex(5);
  // Reports the file as transferred once it is in the archive, before the zip has been copied.
  // That is why a failed copy has to take successes back.
  wifi().didCompleteArchivingOfFile("/f1");
  EXPECT_EQ(named("deviceData").size(), 1u);
  wifi().transferZipWithIndex(5);
  wifi().waitUntilIdle();
  // Both kept lines are taken back, /f1 and /f2, although only /f1 was reported above; the number
  // comes from the lines kept for zip 5.
  EXPECT_EQ(named("reduceSuccess"), std::vector<std::string>{"2"});
  EXPECT_EQ(manager_->mFailureCount(), 2);
  EXPECT_FALSE(std::filesystem::exists(manager_->workFolder() + "wifiOutput_5"));
  // A failed zip leaves no unpack step, so later zips do not wait for it.
  EXPECT_FALSE(wifi().unpackStep(5));
  EXPECT_EQ(wifi().didFinishUnarchiver(), 0);
}

TEST_F(ZTSWifiTransferTest, TheDeviceBackupEndsOnlyWhenNothingIsInFlight) {
  const std::string file = makeFile("docs/slow.txt", "x");
  // The delay keeps the upload open long enough for the first end check to find it in flight.
  device_.script("/webdav/Acct/tree/docs/slow.txt", {HttpsStandIn::Reply(200, "ok", {}, std::chrono::milliseconds(800))});
  std::filesystem::create_directories(wifi().tempDestinationPath());
  wifi().transferFileToWifiDiskWithName(file, outputLine(file));
  // Starts as true so that the false below must come from the check itself.
  bool ended = true;
  // The end check is made on the manager's queue, as a block that has finished when sync()
  // returns.
  queue_->sync([&] { ended = wifi().checkForOperationFinish(); });
  EXPECT_FALSE(ended);
  EXPECT_EQ(wifi().didFinishUnarchiver(), 1);
  EXPECT_TRUE(controller_->outcomes().empty());
  wifi().waitUntilIdle();
  queue_->sync([&] { ended = wifi().checkForOperationFinish(); });
  EXPECT_TRUE(ended);
  // A finished backup removes the folder above the temporary one, not just the temporary folder.
  // The test made it beforehand so that its removal can be seen.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(wifi().tempDestinationPath()).parent_path()));
  // The early check told no outcome and the later one told it once, so the controller hears of the
  // end a single time.
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success");
}

}  // namespace
}  // namespace velmor::daemon::legacytest
