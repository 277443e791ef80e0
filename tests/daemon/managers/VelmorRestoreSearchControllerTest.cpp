/*
 * Drives a restore search from startSearchWithProcessLib to its closing delegate event, with a
 * recording utility standing in as the child program, and checks what the child was given and what
 * the delegate was told. On the ZTS side a search makes two runs, a db-type probe and then the
 * search itself, so scripts and checks address runs by number: 1 and 2 for a first search, 3 and 4
 * for the next. A run scripted to hang stays open while a test feeds its output or error file by
 * hand. Events arrive through a queue, so tests wait with runUntil or runUntilEnded, and call idle
 * where a late or repeated event would be wrong.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "daemon/managers/VelmorRestoreSearchController.h"
#include "tests/daemon/managers/RestoreSearchFixture.h"
#include "tests/support/TestProfile.h"

namespace restore_search_test {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Secret folders the runs left in the search folder.
int secretFoldersIn(const std::string& folder) {
  // A folder that cannot be opened sets ec and counts as 0, so no exception escapes into the test.
  int count = 0;
  std::error_code ec;
  // rfind with position 0 can match at the start of the name alone, which makes it a prefix check.
  // The increment that takes ec reports trouble through it and ends the loop instead of throwing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(".velmor-secrets-", 0) == 0) ++count;
  return count;
}

// Compares whole argument lists, order included, for the combinations of account kind, restore
// type and list style. Any added, dropped or moved argument fails the row it belongs to.
TEST_F(RestoreSearchTest, ArgumentListsOfEveryCase) {
  // The double slash is expected: "home/" is followed by the path root "/a/Docs/", which keeps its
  // own leading slash. The probe's target further down stops at "home/".
  const std::string U = "jdoe@srv.example::home//a/Docs/";
  const std::string P = "--password-file=<path>", K = "--pvt-key=<path>", O = "--o=<path>", R = "--e=<path>";
  const std::string T = "--port=443", X = "--proxy=", V = "--prv-versions=4";
  struct Case {
    const char* name;
    bool folderVersion, dedup, service, newArguments;
    int detailedType;
    std::vector<std::string> expected;
  };
  // Folder version outranks the other choices, and its dedup row is the one without port, password
  // file and key. Type 3 adds --trash; type 5 gives the snapshot list for a service user but falls
  // back to the plain search when the account is neither dedup nor service. Asking for the new
  // lists adds --search-criteria=2 for a dedup or service account and changes nothing for an
  // account of neither kind.
  const std::vector<Case> cases = {
      {"folder version, dedup",
       true,
       true,
       false,
       false,
       2,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", V, X, O, R, U}},
      {"folder version",
       true,
       false,
       true,
       false,
       2,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", V, X, T, P, K, O, R, U}},
      {"trash, new lists",
       false,
       false,
       true,
       true,
       3,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--trash", X,
        "--search-criteria=2", O, R, T, P, K, U}},
      {"trash of a dedup account",
       false,
       true,
       false,
       false,
       3,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--trash", X, O, R, T, P, K, U}},
      {"trash of neither kind",
       false,
       false,
       false,
       false,
       3,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--trash", X, O, R, T, P, K, U}},
      {"snapshot",
       false,
       false,
       true,
       true,
       5,
       {"--timeout=900", "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0",
        "--snapshot-edate=1700000000", O, R, X, "--case", T, P, K, U}},
      {"snapshot of neither kind",
       false,
       false,
       false,
       false,
       5,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, T, P, K, "--file", O, R, U}},
      {"search, new lists",
       false,
       true,
       false,
       true,
       2,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, "--search-criteria=2", T, P, K,
        "--file", O, R, U}},
      {"search",
       false,
       false,
       true,
       false,
       4,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, T, P, K, "--file", O, R, U}},
      {"new lists of neither kind",
       false,
       false,
       false,
       true,
       2,
       {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, T, P, K, "--file", O, R, U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeController();
    // Type 1 marks the account as dedup and 0 does not; the service flag sits on the user object,
    // so a row can set either, both or neither.
    services_->setTypeOfUser(kAccount, c.dedup ? 1 : 0);
    user_->setIsZTSUser(c.service);
    delegate_->detailedType = c.detailedType;
    // Comes back as --snapshot-edate=1700000000 in the snapshot row, while the start date there is
    // 0.
    delegate_->snapshotEnd = "1700000000";
    controller_->setIsFolderVersionRestore(c.folderVersion);
    controller_->setFolderVersion(4);
    controller_->setShouldUseNewArguments(c.newArguments);
    controller_->setPathRoot("/a/Docs/");
    // The utility keeps counting across rows, so run numbers are taken relative to the count
    // before the start: the first row probes as run 1 and searches as run 2, the second as 3 and
    // 4.
    const int probe = utility_.callCount() + 1;
    controller_->startSearchWithProcessLib();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(delegate_->events().back(), "finish");

    // The probe's list is the same in every row; neither the restore type nor the path root
    // reaches it.
    EXPECT_EQ(argumentsOf(probe), (std::vector<std::string>{"db-type", "--db-type2", P, K, "--encode", T, X,
                                                            "jdoe@srv.example::home/"}));
    // The recorded list begins with the command word, which the rows leave out.
    std::vector<std::string> expected{"search"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(argumentsOf(probe + 1), expected);
  }
}

// Password and key travel in files that the child's arguments merely point to, and the proxy
// password travels in the child's environment. All of it has to be gone once the search has ended.
TEST_F(RestoreSearchTest, SecretsReachTheRunsAsFilesOnlyAndAreGoneAfterwards) {
  store("/a/Docs/x.txt");
  auto proxy = velmor::ProxyController::initWithProxySettingFilePath(std::nullopt);
  proxy.setIpaddress("proxy.example");
  proxy.setPort("3128");
  proxy.setUserName("puser");
  proxy.setPassword("proxy-secret");
  controller_->setProxyDetails(proxy);
  controller_->setPathRoot("/a/Docs/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  // Run 1 is the probe and run 2 the search; both need the secrets, so both are held to the same
  // rules.
  for (int call : {1, 2}) {
    SCOPED_TRACE(call);
    const auto record = utility_.call(call);
    ASSERT_TRUE(record);
    // The mode and content were recorded while the child ran, since the files no longer exist by
    // the time of this check.
    EXPECT_EQ(record->secrets, (std::vector<std::string>{"--password-file=mode:600 content:encoded-password",
                                                         "--pvt-key=mode:600 content:encoded-key"}));
    EXPECT_EQ(record->environment, std::vector<std::string>{"VELMOR_PROXY_PASSWORD=proxy-secret"});
    // The colon after the user name stays with nothing behind it: the password's place is left
    // empty and the value goes through VELMOR_PROXY_PASSWORD.
    EXPECT_TRUE(hasArgument(call, "--proxy=puser:@proxy.example:3128"));
    for (const std::string& argument : record->arguments) {
      EXPECT_EQ(argument.find("encoded-"), std::string::npos) << argument;
      EXPECT_EQ(argument.find("proxy-secret"), std::string::npos) << argument;
    }
  }
  // The variable is set for the child alone. Setting it in this process would hand it to every
  // later child as well.
  EXPECT_EQ(std::getenv("VELMOR_PROXY_PASSWORD"), nullptr);
  EXPECT_EQ(secretFoldersIn(searchFolder()), 0);
  EXPECT_FALSE(TempDir::exists(outputFile()));
  EXPECT_FALSE(TempDir::exists(errorFile()));
}

// The probe's answer is compared with defaultDBSize, and a strictly larger database switches the
// search to the new lists. With a threshold of 5000000000, a size of 5000000001 switches and
// 5000000000 does not. A missing key, a missing file or error text from the probe leaves the old
// lists in use, and the search still runs.
TEST_F(RestoreSearchTest, DatabaseProbeDecidesTheNewListsFromTheFirstRun) {
  struct Case {
    const char* name;
    std::optional<platform::PlistDict> threshold;
    std::string script;  // for the probe's run
    bool newLists;
  };
  // The threshold may be stored as text or as a number, so both forms have a row. The error row
  // sets it to 1, which nearly any reported size would exceed, so the false there comes from the
  // error and not from a small database.
  const std::vector<Case> cases = {
      {"above the threshold", platform::PlistDict{{"defaultDBSize", "5000000000.00"}}, "db-size 5000000001",
       true},
      {"above a numeric threshold", platform::PlistDict{{"defaultDBSize", 5.0e9}}, "db-size 6000000000",
       true},
      {"equal to the threshold", platform::PlistDict{{"defaultDBSize", "5000000000.00"}},
       "db-size 5000000000", false},
      {"no defaultDBSize", platform::PlistDict{{"otherSize", "1"}}, "db-size 6000000000", false},
      {"no threshold file", std::nullopt, "db-size 6000000000", false},
      {"error text from the probe", platform::PlistDict{{"defaultDBSize", "1"}}, "stderr database busy",
       false},
  };
  services_->setTypeOfUser(kAccount, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeController();
    setThreshold(c.threshold);
    const int probe = utility_.callCount() + 1;
    // Script lines have the form "run: action". Naming only the probe's run leaves the search that
    // follows to its normal behaviour.
    utility_.setScript(std::to_string(probe) + ": " + c.script + "\n");
    controller_->startSearchWithProcessLib();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(utility_.call(probe)->command, "db-type");
    EXPECT_EQ(hasArgument(probe + 1, "--search-criteria=2"), c.newLists);
    // The decision stays readable on the controller after the search has finished.
    EXPECT_EQ(controller_->shouldUseNewArguments(), c.newLists);
  }
}

// Follows hits from the utility's listing to the delegate: entries, their fields, the queue they
// arrive on and the single closing event. The file under /a/Other lies outside the path root and
// must not show up.
TEST_F(RestoreSearchTest, FoundFilesArriveOnTheQueueAndTheSearchFinishesOnce) {
  store("/a/Docs/x.txt", "four");
  store("/a/Docs/sub/y.txt", "why");
  store("/a/Other/z.txt");
  controller_->setPathRoot("/a/Docs/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  // Gives a second "finish" the chance to arrive before the events are counted.
  idle();

  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"/a/Docs/sub/y.txt", "/a/Docs/x.txt"}));
  // Index 1 is x.txt, because the file in the subfolder is listed first. Its size of 4 is the
  // length of "four".
  const auto x = delegate_->entries().at(1);
  EXPECT_EQ(x.at("FileSize"), "4");
  EXPECT_EQ(x.at("VersionInfo"), "1");
  EXPECT_EQ(x.at("InTrash"), "0");
  EXPECT_EQ(x.count("RefId"), 1u);
  EXPECT_EQ(x.count("FileModificationDate"), 1u);
  const auto events = delegate_->events();
  EXPECT_EQ(events.front(), "start");
  EXPECT_EQ(events.back(), "finish");
  EXPECT_EQ(delegate_->count("finish"), 1);
  EXPECT_TRUE(delegate_->allOnQueue());
  EXPECT_EQ(controller_->FileCount(), 2);
  EXPECT_FALSE(controller_->isRunning());
  // The search folder itself outlives the search; the files of a run inside it do not.
  EXPECT_TRUE(TempDir::exists(home_ + "/SearchRef"));
  EXPECT_EQ(controller_->searchFolderPath(), home_ + "/SearchRef");
}

// Feeds five hits to a snapshot search: one good file, one folder and three that cannot be
// restored. The folder is passed over without a word, the three are refused one by one, and the
// search goes on.
TEST_F(RestoreSearchTest, SnapshotNamesFoldersAndUnsafeNamesFromARunningSearch) {
  delegate_->detailedType = 5;
  utility_.setScript("2: hang\n");
  controller_->setPathRoot("/a/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(utility_.waitForEvent(2, "hanging"));
  emitOutput(hit("/a/f.txt", "7") + hit("/a/sub/", "1") + hit("/a/../../etc/passwd", "2") +
             hit("/a/two&#10;lines", "3") + hit("/a/g.txt", "1000"));
  ASSERT_TRUE(runUntil([this] { return delegate_->count("data 1") == 1; }));

  // In a snapshot search the version becomes part of the name, padded to three digits: 7 gives
  // _DKVER007. Version 1000 does not fit that form and is refused below.
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"/a/f.txt_DKVER007"}));
  const auto refused = delegate_->refused();
  ASSERT_EQ(refused.size(), 3u);
  for (const auto& error : refused) EXPECT_EQ(error.FailureType(), velmor::OperationFailureType::failure);
  // Refused names are reported in quotes with control characters escaped, so the decoded &#10;
  // appears as a backslash and an n and the message stays on one line.
  EXPECT_EQ(refused[0].errorFileName(), "\"/a/../../etc/passwd\"");
  EXPECT_EQ(refused[1].errorFileName(), "\"/a/two\\nlines\"");
  EXPECT_EQ(refused[2].errorDescription(), "Reason: The version of this item cannot be restored.");
  EXPECT_EQ(controller_->FileCount(), 1);
  // Refusals are reported per item and do not end the search, which is still hanging at this
  // point.
  EXPECT_FALSE(delegate_->ended());
}

// A connection error before any entry has been delivered gives a dedup account one more try, this
// time with the new lists. The retry starts over with its own probe, so the runs are probe 1,
// search 2, probe 3, search 4.
TEST_F(RestoreSearchTest, RetryableErrorOfADedupAccountRetriesOnceWithTheNewLists) {
  services_->setTypeOfUser(kAccount, 1);
  utility_.setScript("2: hang\n4: hang\n");
  controller_->setPathRoot("/a/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(utility_.waitForEvent(2, "hanging"));
  emitOutput("vdzts error: connection reset by peer\n");
  ASSERT_TRUE(runUntil([this] { return utility_.call(4).has_value(); }));
  ASSERT_TRUE(utility_.waitForEvent(4, "hanging"));

  // The delegate hears nothing of the first error; to it the retry is still the same search.
  EXPECT_EQ(delegate_->count("fail"), 0);
  EXPECT_FALSE(delegate_->ended());
  EXPECT_FALSE(hasArgument(2, "--search-criteria=2"));
  EXPECT_EQ(utility_.call(3)->command, "db-type");
  EXPECT_TRUE(hasArgument(4, "--search-criteria=2"));

  // The same error again, now in the retry, is final.
  emitOutput("vdzts error: connection reset by peer\n");
  ASSERT_TRUE(runUntil([this] { return delegate_->count("fail") == 1; }));
  // The output file disappears when the stopped run is cleaned up. Waiting for that before
  // counting makes sure a third attempt would have had its chance to show.
  ASSERT_TRUE(runUntil([this] { return !TempDir::exists(outputFile()); }));
  idle();
  EXPECT_EQ(delegate_->failures(), (std::vector<std::string>{"vdzts error: connection reset by peer\n"}));
  EXPECT_EQ(delegate_->count("fail"), 1);
  EXPECT_EQ(delegate_->count("finish") + delegate_->count("cancel"), 0);
  EXPECT_EQ(utility_.callCount(), 4);
}

// Once an entry has reached the delegate, a retry would deliver it a second time, so the same kind
// of error fails the search directly and no run follows the second.
TEST_F(RestoreSearchTest, RetryableErrorAfterEntriesFailsAtOnce) {
  services_->setTypeOfUser(kAccount, 1);
  utility_.setScript("2: hang\n");
  controller_->setPathRoot("/a/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(utility_.waitForEvent(2, "hanging"));
  emitOutput(hit("/a/x.txt"));
  // The hit must have been delivered before the error is written; otherwise the search would still
  // count as empty and be retried.
  ASSERT_TRUE(runUntil([this] { return delegate_->count("data 1") == 1; }));
  emitOutput("VDZTS error: connection reset by peer\n");
  ASSERT_TRUE(runUntil([this] { return delegate_->count("fail") == 1; }));
  ASSERT_TRUE(runUntil([this] { return !TempDir::exists(outputFile()); }));
  idle();
  EXPECT_EQ(utility_.callCount(), 2);
  EXPECT_EQ(delegate_->count("fail"), 1);
  EXPECT_EQ(delegate_->count("finish"), 0);
}

TEST_F(RestoreSearchTest, MarkedFailureEndsTheSearchAndLaterOutputIsIgnored) {
  struct Case {
    const char* name;
    bool inErrorFile;
  };
  for (const Case& c : {Case{"in the output", false}, Case{"in the error file", true}}) {
    SCOPED_TRACE(c.name);
    makeController();
    // The probe takes the next number and the search the one after it, hence plus 2.
    const int search = utility_.callCount() + 2;
    utility_.setScript(std::to_string(search) + ": hang\n");
    controller_->setPathRoot("/a/");
    controller_->startSearchWithProcessLib();
    ASSERT_TRUE(utility_.waitForEvent(search, "hanging"));
    const std::string text = "Encryption verification failed for this account\n";
    if (c.inErrorFile)
      emitError(text);
    else
      emitOutput(text);
    ASSERT_TRUE(runUntil([this] { return delegate_->count("fail") == 1; }));
    // A hit after the failure, into the run's output file while it is there: the run ends as soon as the
    // stopped child has, and a child that is gone writes nothing.
    if (const int fd = ::open(outputFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); fd >= 0) {
      // The write succeeds whether or not the file is unlinked in the meantime, because an open
      // descriptor keeps the file alive. The expectation on its length therefore does not depend
      // on timing.
      const std::string late = hit("/a/late.txt");
      EXPECT_EQ(::write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
      ::close(fd);
    }
    // The stopped run's clean-up reads what is left and removes the files.
    ASSERT_TRUE(runUntil([this] { return !TempDir::exists(outputFile()); }));
    idle();
    EXPECT_EQ(delegate_->failures(), std::vector<std::string>{text});
    // The late hit was a well-formed entry, so an empty list means it was dropped because the
    // search had already failed.
    EXPECT_EQ(delegate_->names(), std::vector<std::string>{});
    EXPECT_EQ(delegate_->count("finish") + delegate_->count("cancel"), 0);
    EXPECT_FALSE(utility_.call(search)->hasEvent("exit 0")) << "the run was stopped";
  }
}

// The cancel event is the last step, sent after the child is stopped and its files are removed.
// The file checks therefore come straight after the event, without idle in between.
TEST_F(RestoreSearchTest, CancelEndsWithOneCancelAfterTheRunIsCleanedUp) {
  utility_.setScript("2: hang\n");
  controller_->setPathRoot("/a/");
  // Set beforehand so that the check at the end can tell a reset flag from one that was never set.
  controller_->setShouldUseNewArguments(true);
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(utility_.waitForEvent(2, "hanging"));
  controller_->cancelSearch();
  ASSERT_TRUE(runUntil([this] { return delegate_->count("cancel") == 1; }));
  EXPECT_FALSE(TempDir::exists(outputFile()));
  EXPECT_EQ(secretFoldersIn(searchFolder()), 0);
  idle();
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "cancel"}));
  EXPECT_TRUE(controller_->searchWasCancelled());
  EXPECT_FALSE(controller_->shouldUseNewArguments());
  EXPECT_FALSE(controller_->isRunning());
}

TEST_F(RestoreSearchTest, CancelBeforeTheSearchRunsStartsNothing) {
  // Blocks the queue, so that both the start and the cancel are in place before any queued work
  // can run. Releasing it earlier could let the search begin. The future is shared because that
  // keeps the lambda copyable.
  std::promise<void> release;
  queue_->async([gate = release.get_future().share()] { gate.wait(); });
  controller_->setPathRoot("/a/");
  controller_->startSearchWithProcessLib();
  controller_->cancelSearch();
  release.set_value();
  ASSERT_TRUE(runUntilEnded());
  idle();
  // A search cancelled this early reports no "start", just the one "cancel".
  EXPECT_EQ(delegate_->events(), std::vector<std::string>{"cancel"});
  EXPECT_EQ(utility_.callCount(), 0);
}

// With ZTS off and no SSL set on the user, the search is refused before the utility is touched: no
// "start" event and no run, not even a probe.
TEST_F(RestoreSearchTest, RsyncAccountFailsAtOnceWithoutARun) {
  controller_->setIsZTS(false);
  controller_->setPathRoot("/a/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->failures(),
            std::vector<std::string>{std::string(VelmorRestoreSearchController::kNoTunnelError)});
  EXPECT_EQ(delegate_->events(), std::vector<std::string>{"fail"});
  EXPECT_EQ(utility_.callCount(), 0);
}

// Runs a small shell script as the rsync-side utility and checks both directions: the exact
// arguments and environment it receives, and the names made from its listing. Listed names are
// relative, so "sub/y.txt" is joined to the parent folder as "/TestMac/a/sub/y.txt", and the
// folder entry "sub" is not reported.
TEST_F(RestoreSearchTest, AnRsyncAccountListsItsFolderThroughTheTunnelOnly) {
  // The rsync-side utility as the search runs it: its arguments and environment kept beside its output,
  // then a listing (or rsync's complaint) in its files.
  const std::string listing =
      "<item perm=\"-rw-r--r--\" size=\"   4\" mod_time=\"2026/12/17 08:00:00\" fname=\"x.txt\" />\n"
      "<item perm=\"drwxr-xr-x\" size=\"4096\" mod_time=\"2026/12/17 08:00:00\" fname=\"sub\" />\n"
      "<item perm=\"-rw-r--r--\" size=\"3\" mod_time=\"2026/12/17 08:00:00\" fname=\"sub/y.txt\" />\n";
  struct Case {
    const char* name;
    std::string errorText;
    std::vector<std::string> found;
  };
  // The second row's script writes the full listing as well, yet nothing may be found: error text
  // outweighs entries that came with it.
  const Case cases[] = {
      {"a listing", "", {"/TestMac/a/sub/y.txt", "/TestMac/a/x.txt"}},
      {"rsync's error", "rsync error: auth failed on module dunmeer\n", {}},
  };
  for (const Case& c : cases) {
    makeController();
    // The texts are pasted between single quotes in the script, so they must not contain one. The
    // error text is written before the listing, so it is already there when entries appear.
    const std::string program = dir_.write("rsync-side",
                                           "#!/bin/sh\n"
                                           "for a; do case \"$a\" in --o=*) out=\"${a#--o=}\";; "
                                           "--e=*) err=\"${a#--e=}\";; esac; done\n"
                                           "printf '%s\\n' \"$@\" > \"$out.args\"\n"
                                           "env > \"$out.env\"\n"
                                           "printf '%s' '" +
                                               c.errorText +
                                               "' > \"$err\"\n"
                                               "printf '%s' '" +
                                               listing + "' > \"$out\"\n");
    ::chmod(program.c_str(), 0755);
    user_->setIsZTSUser(false);
    user_->setIsSSL(true);
    user_->setPort("--port=43718");
    user_->setLoggedUserName("JDoe");
    user_->setPassword("rsync pw");
    controller_->setExecutorPath(program);
    controller_->setIsZTS(false);
    controller_->setParentFolderPath("/TestMac/a/");
    controller_->setPathRoot("//TestMac/a/");
    controller_->startSearchWithProcessLib();
    ASSERT_TRUE(runUntilEnded()) << c.name;
    idle();
    // Sorted because the order of arrival is not under test; the expected names are listed in
    // sorted order.
    std::vector<std::string> names = delegate_->names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.found) << c.name;
    EXPECT_EQ(delegate_->failures().size(), c.errorText.empty() ? 0u : 1u) << c.name;
    EXPECT_EQ(
        TempDir::read(outputFile() + ".args"),
        "-n\n-r\n-v\n-t\n--timeout=900\n--port=43718\n--progress\n--block-size=30720\n--xml-output\n--o=" +
            outputFile() + "\n--e=" + errorFile() + "\n--\nJDoe@127.0.0.1::dunmeer//TestMac/a/\n")
        << c.name;
    const std::string environment = TempDir::read(outputFile() + ".env");
    EXPECT_NE(environment.find("RSYNC_PASSWORD=rsync pw\n"), std::string::npos) << c.name;
    EXPECT_NE(environment.find("SHELL=/bin/sh\n"), std::string::npos) << c.name;
  }
  EXPECT_EQ(::getenv("RSYNC_PASSWORD"), nullptr) << "never in the daemon's own environment";
}

// Three searches on one controller: two files found, a failure, then an empty folder. Each gets a
// new delegate, so its events cannot be mixed with those of the search before.
TEST_F(RestoreSearchTest, EachSearchCountsItsOwnFilesAndAFailureDoesNotSilenceTheNext) {
  store("/a/Docs/x.txt");
  store("/a/Docs/y.txt");
  // The folder has to exist on the server side, so that the third search finds nothing instead of
  // failing on a missing path.
  fs::create_directories(utility_.server() + "/jdoe/home/a/Empty");
  controller_->setPathRoot("/a/Docs/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(controller_->FileCount(), 2);

  delegate_ = std::make_shared<RecordingSearchDelegate>(queue_);
  controller_->setDelegate(delegate_);
  // Runs 1 and 2 belonged to the first search and 3 is the second one's probe, so the error is
  // placed in run 4.
  utility_.setScript("4: error encryption verification failed\n");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->count("fail"), 1);

  // Started at once, while the failed run is still being cleaned up: it runs after that run has gone.
  delegate_ = std::make_shared<RecordingSearchDelegate>(queue_);
  controller_->setDelegate(delegate_);
  controller_->setPathRoot("/a/Empty/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->events().back(), "finish");
  // The first search left 2 here, so 0 shows that the count starts again with each search.
  EXPECT_EQ(controller_->FileCount(), 0);
}

// Checks that both runs carry the profile user's uid and that the secret files belong to that user
// with mode 600. Any other owner would leave the child unable to read them.
TEST_F(RestoreSearchTest, RunsGoAsTheProfileUserWithSecretsOnlyThatUserReads) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  useProfile(profile->name(), profile->home());
  store("/a/Docs/x.txt");
  utility_.shareWith(profile->uid(), profile->gid());
  controller_->setPathRoot("/a/Docs/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->names(), std::vector<std::string>{"/a/Docs/x.txt"});
  for (int call : {1, 2}) {
    SCOPED_TRACE(call);
    const auto record = utility_.call(call);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->uid, profile->uid());
    ASSERT_EQ(record->secretFiles.size(), 2u);
    for (const auto& file : record->secretFiles) {
      EXPECT_FALSE(file.missing);
      EXPECT_EQ(file.uid, profile->uid());
      EXPECT_EQ(file.mode, 0600u);
    }
  }
  // The search folder must belong to the profile's user as well, because the child writes its
  // output there under that uid.
  struct stat info {};
  ASSERT_EQ(::stat(searchFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile->uid());
  EXPECT_EQ(secretFoldersIn(searchFolder()), 0);
}

// The bad path affects the probe as much as the search, yet exactly one failure may be reported,
// and no "finish" after it.
TEST_F(RestoreSearchTest, UtilityThatCannotStartFailsTheSearch) {
  controller_->setExecutorPath(dir_.file("no-such-utility"));
  controller_->setPathRoot("/a/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  idle();
  EXPECT_EQ(delegate_->failures(),
            std::vector<std::string>{std::string(VelmorRestoreSearchController::kUtilityNotStartedError)});
  EXPECT_EQ(delegate_->count("finish"), 0);
}

// A name without a user account stops the search before the first run, rather than letting the
// utility run under the daemon's own user.
TEST_F(RestoreSearchTest, UnknownProfileUserRunsNothing) {
  files_->setProfileName("no-such-user-velmor");
  controller_->setPathRoot("/a/");
  controller_->startSearchWithProcessLib();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->failures(),
            std::vector<std::string>{std::string(VelmorRestoreSearchController::kNoProfileUserError)});
  EXPECT_EQ(utility_.callCount(), 0);
}

}  // namespace restore_search_test
