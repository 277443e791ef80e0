// Every builder of an rsync command line over an account whose name begins with "-": the operand naming the
// account's module comes after "--", so rsync never reads the name as an option (an account "-eann" read as
// "-e ann" would make "ann" rsync's remote shell). What rsync makes of such a line is shown by the account
// check's run against the real rsync server stand-in (AccountValidationTest).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/console/ServerListing.h"
#include "daemon/engine/EngineArgumentTable.h"
#include "daemon/engine/EngineCommandLine.h"
#include "daemon/legacy/LegacyEngineFiring.h"
#include "daemon/legacy/LegacyQuotaTrim.h"
#include "daemon/legacy/LegacyRemoteSearch.h"
#include "daemon/legacy/RSyncSearchController.h"
#include "daemon/legacy/RsyncEngineStarter.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/RsyncQuotaTrimming.h"
#include "daemon/managers/OlderRestoreSearch.h"
#include "daemon/managers/RestoreArgumentTable.h"
#include "daemon/managers/RestoreSearchArguments.h"
#include "platform/DispatchQueue.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using Args = std::vector<std::string>;
using testsupport::TempDir;

// The same constant is handed to the builders and used to search their output, so the test looks
// for exactly the name they were given.
constexpr const char* kAccount = "-eann";

// Serves the two kinds of builder that take a whole ClientUser, the rsync manager and the folder
// listing controller. The other builders get the bare name through their own value structs.
ClientUser optionLikeAccount() {
  ClientUser user;
  user.setUserName(kAccount);
  user.setPassword("pw");
  user.setZTSServerIP("localhost");
  return user;
}

// Nothing is started on this manager; the rows only ask it for argument vectors, so a null clock
// is enough. The rows call it as a temporary, which lives until the return value of their lambda
// has been built, so the reference that starter() or quotaTrimming() gives is still good at that
// point.
std::shared_ptr<RsyncOperationManager> managerOf(bool restore) {
  auto manager =
      std::make_shared<RsyncOperationManager>(nullptr, platform::DispatchQueue::serial("test.operand"));
  manager->setUserType(3);
  manager->setUserobject(optionLikeAccount());
  manager->setDestinationPath("TestMac");
  manager->setRestore(restore);
  manager->setExecutorPath("/bin/rsync-utility");
  return manager;
}

// Callers pass 0 for a backup or 2 for a restore. The restore values below carry the constant 2
// whatever the parameter is, so another number would leave the context and the table disagreeing.
Args engineCommandLine(int operationType, const std::string& input) {
  EngineCommandLine lines;
  EngineCommandLine::Context context;
  context.operationType = operationType;
  context.detailedType = 2;
  context.serverType = 3;
  context.loggedUserName = kAccount;
  context.destinationForEngine = "/TestMac";
  if (operationType == 0) {
    BackupArgumentValues v;
    // Both names get the dash, so the operand is put to the test whichever of the two the table
    // takes it from.
    v.userName = v.loggedUserName = kAccount;
    v.storageServer = "store";
    v.serverType = 3;
    v.accountType = 3;
    v.destinationForEngine = "TestMac";
    v.executablePath = "/bin/rsync-utility";
    v.portArgument = "--port=1";
    return lines.arguments(EngineArgumentTable::forBackup(v), context, input, "/w/o", "/w/e");
  }
  RestoreArgumentValues v;
  v.userName = v.loggedUserName = kAccount;
  v.storageServer = "store";
  v.operationType = 2;
  v.serverType = 3;
  v.executablePath = "/bin/rsync-utility";
  v.restoreDestinationPath = "/home/ann/Restored";
  return lines.arguments(RestoreArgumentTable::setRestoreArguments(v), context, input, "/w/o", "/w/e");
}

// One set of values covers both directions; the flag alone tells the backup rows from the restore
// rows. Both name fields hold the dashed account here too.
LegacyFiringValues firing(bool restore) {
  LegacyFiringValues v;
  v.executable = "/bin/rsync-utility";
  v.userName = v.recordUserName = kAccount;
  v.isRestore = restore;
  v.inputFile = "/w/SchedulerSourceA.txt";
  v.errorFile = "/w/ErrorA";
  v.sourceRoot = "/TestMac/docs";
  v.restoreDestination = "/home/ann/Restored";
  v.tunnelPort = 1;
  return v;
}

TEST(RsyncOperandTest, AnAccountNameBeginningWithADashIsAnOperandAfterTheEndOfOptionsInEveryBuilder) {
  TempDir dir;
  // The restore row gets a list that exists on disk, while the backup row's "/w/File_0" is a path
  // the test does not create. The string is captured by reference in the rows below, so it has to
  // stay in scope until the loop is done.
  const std::string restoreList = dir.write("File_2", "/Docs\n/Docs/a\n*");
  const auto search = [] {
    RestoreSearchArguments::Input input;
    input.executable = "/bin/rsync-utility";
    input.loggedUserName = input.userName = kAccount;
    input.port = "--port=1";
    input.root = "/TestMac/";
    input.searchKey = "docs";
    return RestoreSearchArguments::rsyncArguments(input);
  };
  const auto olderSearch = [] {
    OlderRestoreSearch::Input input;
    input.isZTS = false;
    input.userName = kAccount;
    input.port = "--port=1";
    input.root = "/TestMac/";
    input.searchKey = "docs";
    return OlderRestoreSearch::argumentsFor(input);
  };
  // arguments() can refuse and give no value. An empty vector then stands for the refusal, and the
  // row fails at the search for "--" instead of reading an empty optional.
  const auto listing = [] {
    RSyncSearchController controller(platform::DispatchQueue::serial("test.operand.listing"));
    controller.setUser(optionLikeAccount());
    controller.setTunnelPort(1);
    controller.setPathRoot("/TestMac/docs/");
    return controller.arguments().value_or(Args{});
  };
  const auto sizePass = [](int engine) {
    LegacyQuotaTrim::Job job;
    job.executable = "/bin/rsync-utility";
    job.userName = kAccount;
    job.destination = "TestMac";
    job.tunnelPort = 1;
    return LegacyQuotaTrim::sizePassArguments(engine, job, "/w/SchedulerSourceA.txt");
  };
  const auto serverListing = [] {
    ServerListing::Account account;
    account.userName = kAccount;
    account.fileList = "/w/list";
    account.downloadFolder = "/w/download";
    return ServerListing::rsyncArguments(account, 1);
  };
  // Each row holds a function, not a finished vector, so a builder runs inside the loop where its
  // name can be put into the failure message.
  const struct {
    const char* builder;
    std::function<Args()> build;
  } rows[] = {
      {"engine pool, backup", [] { return engineCommandLine(0, "/w/File_0"); }},
      {"engine pool, restore", [&] { return engineCommandLine(2, restoreList); }},
      {"restore search", search},
      {"older restore search", olderSearch},
      {"older account's folder listing", listing},
      {"older job's restore listing",
       [] { return LegacyRemoteSearch::rsyncArgumentsFor(kAccount, "--port=1", "/TestMac/", "docs"); }},
      {"older job's backup engine", [] { return LegacyEngineFiring::rsyncArguments(1, firing(false)); }},
      {"older job's restore, engine one", [] { return LegacyEngineFiring::rsyncArguments(1, firing(true)); }},
      {"older job's restore, engine two", [] { return LegacyEngineFiring::rsyncArguments(2, firing(true)); }},
      {"older job's size pass", [&] { return sizePass(1); }},
      {"rsync manager's backup start", [] { return managerOf(false)->starter().firstStartArguments(1); }},
      {"rsync manager's backup restart", [] { return managerOf(false)->starter().restartArguments(2); }},
      {"rsync manager's restore start", [] { return managerOf(true)->starter().firstStartArguments(1); }},
      {"rsync manager's size pass", [] { return managerOf(false)->quotaTrimming().sizePassArguments(2); }},
      {"console's server-file listing", serverListing},
  };
  // A failed ASSERT leaves the whole test, so rows after it are not run. The ASSERTs are needed
  // because the lines after them dereference or compare the iterators they check.
  for (const auto& row : rows) {
    const Args args = row.build();
    // The comparison is with the whole argument, so "--port=1" does not count as the end of
    // options.
    const auto end = std::find(args.begin(), args.end(), "--");
    ASSERT_NE(end, args.end()) << row.builder << ": no end of options";
    // The search starts at the front of the line, so an operand placed before "--" is the one
    // found and fails the order check. The "::dunmeer" alternative finds an operand whose name was
    // altered, which then fails with its text printed instead of as "no operand".
    const auto account = std::find_if(args.begin(), args.end(), [](const std::string& argument) {
      return argument.starts_with(kAccount) || argument.find("::dunmeer") != std::string::npos;
    });
    ASSERT_NE(account, args.end()) << row.builder << ": no operand names the account";
    EXPECT_GT(account, end) << row.builder << ": the account's operand comes before \"--\"";
    EXPECT_TRUE(account->starts_with(std::string(kAccount) + "@")) << row.builder << ": " << *account;
    // Options go before "--"; after it only the operands (the local root or folder and the account's).
    for (auto it = end + 1; it != args.end(); ++it)
      EXPECT_FALSE(it->starts_with("--")) << row.builder << ": option " << *it << " after the end of options";
  }
}

}  // namespace
}  // namespace velmor::daemon
