// The size display's files as the console user leaves them (a flag text and a size list of any bytes),
// through one check of the backup-set watch and the end of a run of the results delegate. Checks what the
// daemon relies on: only a plain account name is ever taken as a request, only keys of the list are measured
// (and only "--" ones unless every item is asked for), and the flag is left empty, as it was, or holding the
// account's request or its taken form.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/BackupSetSizeWatch.h"
#include "daemon/core/DKSizeCalculationDelegate.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/UserDS.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;
using velmor::daemon::BackupSetSizeWatch;
using velmor::daemon::OperationProfile;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string& home() {
  static std::string path;
  return path;
}

// Takes the place of the real calculator: it reports that nothing is running and measures nothing.
// The optional tells a run that was never started from one started with no paths.
class Recorder : public BackupSetSizeWatch::Calculator {
 public:
  std::optional<std::vector<std::string>> started;
  bool isCalculating() const override { return false; }
  void setShouldStopSizeCalculation(bool) override {}
  int processIdentifier() const override { return -1; }
  void initializeExcludeControllerWithUserName(std::string_view, std::string_view) override {}
  void calculateSizeForFilePaths(std::vector<std::string> paths, platform::FileIdentity::User) override {
    started = std::move(paths);
  }
  void setShouldBackupsetChanged(bool) override {}
};

// The stream is a temporary, so it is flushed and closed when the statement ends and the bytes are
// there for the next reader. Existing content is replaced.
void write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that is missing or can't be opened reads as empty, so the checks below treat a removed
// flag like an emptied one.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Runs once, before the first input. The strings file must be written and the variable set before
// the bundle is reloaded, or the reload would not find these path templates.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = (fs::temp_directory_path() / "velmor-fuzz-size-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so the folder name is final only
  // after this call and the home path is built from it afterwards.
  if (!::mkdtemp(folder.data())) std::abort();
  home() = folder + "/home";
  // The first placeholder is the home folder and the second the account. The flag and list files
  // written for each input follow the same layout, so a path changed here must be changed there
  // too.
  const platform::PlistDict values{
      {"BackupsetSizeFlagPath", "%@/.local/share/velmor/BackupSetSizeFlag.txt"},
      {"LocalBackupsetSizeFlagPath", "%@/.local/share/velmor/LocalBackupSetSizeFlag.txt"},
      {"BackupsetSizePath", "%@/.local/share/velmor/%@/BackupSetSize.plist"},
      {"LocalBackupsetSizePath", "%@/.local/share/velmor/%@/LocalBackupSetSize.plist"},
      {"NewOnlineBackupsetSizePath", "%@/.local/share/velmor/%@/BackupSetFolderSizes.plist"},
      {"NewLocalBackupsetSizePath", "%@/.local/share/velmor/%@/LocalBackupSetFolderSizes.plist"},
      {"UserStatusForDedup", "%@/.local/share/velmor/%@/UserStatusForDedup.plist"}};
  write(folder + "/bundle/Localizable.plist", platform::PropertyList::toXml(platform::PlistValue(values)));
  ::setenv("VELMOR_BUNDLE_DIR", (folder + "/bundle").c_str(), 1);
  platform::Bundle::main().reloadForTesting();
  // Retries go on without waiting, which keeps an input that causes them from slowing the run.
  velmor::daemon::SizeResultFiles::setRetryPauseForTesting([](std::chrono::seconds) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool local = in.ConsumeBool();
  const bool display = in.ConsumeBool();
  const std::string flag = in.ConsumeRandomLengthString(64);
  const std::string list = in.ConsumeRemainingBytesAsString();

  // Files of the previous input would otherwise remain, and an account could be measured from a
  // list this input never supplied.
  fs::remove_all(home());
  const std::string base = home() + "/.local/share/velmor";
  const std::string flagFile = base + (local ? "/LocalBackupSetSizeFlag.txt" : "/BackupSetSizeFlag.txt");
  write(flagFile, flag);
  // Line ends are cut only at the end: "ann\r\n" names the account "ann", while a newline further
  // in stays and is left to the name check. The flag comparisons below expect the watch to trim
  // the same way.
  std::string account = flag;
  while (!account.empty() && (account.back() == '\n' || account.back() == '\r')) account.pop_back();
  const bool plain = velmor::daemon::UserDS::isValidName(account);
  // The account becomes a folder name, so the list is written only for a name that passed the
  // check.
  if (plain) write(base + "/" + account + (local ? "/LocalBackupSetSize.plist" : "/BackupSetSize.plist"), list);

  const OperationProfile user{"fuzz", home(), ::getuid(), ::getgid()};
  auto lookup = [user](std::string_view) { return std::optional<OperationProfile>(user); };
  auto type = [](std::string_view) { return velmor::daemon::UserDS::kUserTypeStorage; };
  auto online = std::make_unique<Recorder>();
  auto localCalculator = std::make_unique<Recorder>();
  // Taken before the pointers are moved into the watch. The move hands over ownership but leaves
  // the object where it is, so the reference holds as long as the watch lives.
  Recorder& used = local ? *localCalculator : *online;
  BackupSetSizeWatch::Environment env;
  env.consoleUserName = [] { return std::string("fuzz"); };
  env.profileLookup = lookup;
  env.identityLookup = [](std::string_view) { return std::optional(platform::FileIdentity::current()); };
  env.accountType = type;
  env.clock = std::make_shared<platform::ManualClock>();
  auto onlineDelegate = std::make_shared<velmor::daemon::DKSizeCalculationDelegate>(type, lookup);
  auto localDelegate = std::make_shared<velmor::daemon::DKSizeCalculationDelegate>(type, lookup);
  BackupSetSizeWatch watch(std::move(env), std::move(online), std::move(localCalculator), onlineDelegate,
                           localDelegate);
  // Has to be set before the change is reported, because the choice between all items and only the
  // "--" ones is made during that call.
  watch.delegate(local).setShouldCalculateSizeForUIDisplay(display);
  local ? watch.localBackupSetDidChange() : watch.backupSetDidChange();

  const std::string after = read(flagFile);
  if (used.started) {
    check(plain);
    check(after == account + ".progress");
    const auto value = platform::PropertyList::parse(list);
    // Also guards the dictionary lookups below, which dereference the result without a test of
    // their own.
    check(value && value->isDict());
    for (const std::string& item : *used.started) {
      const auto found = value->asDict()->find(item);
      check(found != value->asDict()->end());
      // With display off and a list of {"/a": "--", "/b": "12"}, only "/a" may be measured; with
      // display on, both may.
      check(display || found->second.stringValue() == "--");
    }
    // The run ends: the request is done or asked again.
    watch.delegate(local).didFinishSizeCalculation(local);
    const std::string finished = read(flagFile);
    check(finished.empty() || finished == account);
  } else {
    // With no run started, the taken form may not appear unless the input already held exactly
    // that text.
    check(after.empty() || after == flag);
  }
  return 0;
}
