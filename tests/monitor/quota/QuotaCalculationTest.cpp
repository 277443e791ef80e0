/*
 * Checks a quota run from the parsing of the utility's output to the removal of its secret files.
 * The first test hands text straight to resultOf; the others share a fixture that writes a shell
 * script to run as the utility, start calculate and then either look at the callbacks' lists at
 * once or turn the Qt event loop until a callback has filled one. What the run passed on is read
 * back afterwards from the files the script wrote or, in one test, from the calls StandInUtility
 * recorded. The temporary folder and the two lists belong to the fixture, so runs within one test
 * add to the same records.
 */
#include "monitor/quota/QuotaCalculation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/foundation/urlEncode.h"
#include "common/widgets/QtMainQueue.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using velmor::monitor::QuotaCalculation;

// The rows pin how text on either stream decides the outcome. A quota line with text on the error
// stream still fails, and the failure then carries the output, "<quota/>\n", not the error text.
// With both streams empty the call fails too, but without a text.
TEST(QuotaCalculation, TheUtilitysLinesGiveTheFiguresAndItsErrorsTheFailure) {
  const struct {
    const char* output;
    const char* error;
    bool succeeds;
    std::optional<std::string> failure;
    // The texts stand in the order total, used, files: quota_used="10" files_count="3"
    // totalquota="100" is expected as {"100", "10", "3"}.
    QuotaCalculation::Result result;
  } cases[] = {
      {"<quota quota_used=\"10\" files_count=\"3\" totalquota=\"100\"/>\n", "", true, std::nullopt, {"100", "10", "3"}},
      // A "<" line cut in two is joined once; a later line replaces what it holds.
      {"<quota quota_used=\"10\"\nfiles_count=\"3\" totalquota=\"100\"/>\n<quota usedquota=\"11\"/>\n", "", true, std::nullopt,
       {"100", "11", "3"}},
      {"ERROR: no account\n", "", false, std::string("ERROR: no account\n"), {}},
      {"<quota/>\n", "an error happened", false, std::string("<quota/>\n"), {}},
      {"", "", false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Declared anew for each row, so a text set by one row can't pass for the failure of the next.
    std::optional<std::string> failure;
    const auto result = QuotaCalculation::resultOf(c.output, c.error, failure);
    ASSERT_EQ(result.has_value(), c.succeeds) << c.output;
    EXPECT_EQ(failure, c.failure) << c.output;
    if (result) {
      EXPECT_EQ(*result, c.result) << c.output;
    }
  }
}

class QuotaCalculationRun : public ::testing::Test {
 protected:
  // Both record files are opened with >>, so a second run in one test adds to them. For a secret
  // file the script cuts the argument after its first "=" to get the path, then records the mode,
  // the content and a line end, as in "600\nENC-PW\n". The printed quota element has a line break
  // inside it, so a full run also depends on the two pieces being joined.
  QuotaCalculationRun() {
    // The utility records its arguments and the modes of its secret files, then prints one quota line.
    dir.write("bin/utility",
              "#!/bin/sh\n"
              "for a in \"$@\"; do echo \"$a\" >> '" + dir.file("args") + "'; done\n"
              "for a in \"$@\"; do case \"$a\" in --password-file=*|--pvt-key=*) "
              "stat -c %a \"${a#*=}\" >> '" + dir.file("modes") + "'; cat \"${a#*=}\" >> '" + dir.file("modes") + "'; echo >> '" + dir.file("modes") + "';; esac; done\n"
              "printf '<quota quota_used=\"2048\" files_count=\"7\"\\n totalquota=\"4096\"/>\\n'\n");
    ::chmod(dir.file("bin/utility").c_str(), 0755);
  }
  // The callbacks capture the fixture, so a calculation built from these options must not outlive
  // it. The clear password is left unset here; a test that needs one adds it.
  QuotaCalculation::Options options(platform::PlistDict details) {
    QuotaCalculation::Options o;
    o.executable = dir.file("bin/utility");
    o.runFolder = dir.file("home/.local/share/velmor/run");
    // The name is compared with its capitals, so a lookup with an account already put in lower
    // case would find nothing. The details are copied into the callback and don't depend on the
    // caller's variable.
    o.loginDetails = [details](const std::string& account) -> std::optional<platform::PlistDict> {
      if (account != "Ann@Example.com") return std::nullopt;
      return details;
    };
    o.encodedPassword = [](const platform::PlistDict&) { return std::optional<std::string>("ENC-PW"); };
    o.privateKey = [](const platform::PlistDict&) { return std::optional<std::string>("KEY"); };
    o.port = [] { return std::string("4443"); };
    // An empty text must add no argument: the exact list checked below has eight entries, none of
    // them for a proxy.
    o.proxyArgument = [] { return std::string(); };
    o.onSuccess = [this](const QuotaCalculation::Result& r) { results.push_back(r); };
    o.onFailure = [this](const std::optional<std::string>& e) { failures.push_back(e); };
    return o;
  }
  // Results arrive through the event loop, so a plain wait would block the very callbacks it waits
  // for. The condition is tested before each round and once more after the ten seconds, so a
  // result from the last round still counts and a run that never ends gives false instead of a
  // hang.
  bool spinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  // Members are destroyed in reverse order, so the binding outlives the folder and the lists below
  // it.
  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  // The callbacks append instead of overwriting, which lets a test see that a run ended once and
  // not twice.
  std::vector<QuotaCalculation::Result> results;
  std::vector<std::optional<std::string>> failures;
};

// Follows one whole run: started, refused a second start meanwhile, finished through the event
// loop, then checked by what the script recorded and by what is left on disk.
TEST_F(QuotaCalculationRun, TheRunHasTheExactArgumentsAndItsSecretFilesAre0600AndGoneAfterIt) {
  platform::PlistDict details{{"VelmorUsername", std::string("Ann@Example.com")}, {"isZTS", true},
                              {"serverName", std::string("eu.velmor.example")}};
  QuotaCalculation calculation(options(details));
  ASSERT_TRUE(calculation.calculate("Ann@Example.com"));
  // One at a time.
  EXPECT_FALSE(calculation.calculate("Ann@Example.com"));
  // Waiting for either list makes a failed run stop here at once; the size check that follows then
  // tells the two ends apart.
  ASSERT_TRUE(spinUntil([&] { return !results.empty() || !failures.empty(); }));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (QuotaCalculation::Result{"4096", "2048", "7"}));
  std::vector<std::string> args;
  std::istringstream in(testsupport::TempDir::read(dir.file("args")));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  // Must hold before the next lines index args[3] and args[4].
  ASSERT_EQ(args.size(), 8u);
  // The test doesn't know the secret files' names, so it cuts them from the arguments and puts
  // them back into the expected list. That comparison alone would accept any path; the folder
  // check after it pins where they lie.
  const std::string passwordFile = args[3].substr(std::string("--password-file=").size());
  const std::string keyFile = args[4].substr(std::string("--pvt-key=").size());
  EXPECT_EQ(args, (std::vector<std::string>{"--get-quota", "--timeout=30", "--port=4443", "--password-file=" + passwordFile,
                                            "--pvt-key=" + keyFile, "--xml-output", "--encode",
                                            "ann@example.com@eu.velmor.example::home/"}));
  EXPECT_TRUE(passwordFile.starts_with(dir.file("home/.local/share/velmor/run/")));
  EXPECT_EQ(testsupport::TempDir::read(dir.file("modes")), "600\nENC-PW\n600\nKEY\n");
  EXPECT_FALSE(std::filesystem::exists(passwordFile));
  EXPECT_FALSE(std::filesystem::exists(keyFile));
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("home/.local/share/velmor/run").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds. The fixture doesn't create this
  // folder itself, so the mode is the one the run gave it.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The next one can start.
  EXPECT_TRUE(calculation.calculate("Ann@Example.com"));
}

// The event loop isn't turned anywhere in this test, so the failure has to be reported before
// calculate returns. The return value is a separate matter: an unknown account gives false, a
// known one with isZTS false gives true, and both report one failure without a text.
TEST_F(QuotaCalculationRun, EarlyEndsStopTheSpinnerAndLetTheNextRunStart) {
  const struct {
    const char* account;
    bool isZTS;
    bool started;
  } cases[] = {{"nobody@example.com", true, false}, {"Ann@Example.com", false, true}};
  for (const auto& c : cases) {
    // The list belongs to the fixture and would still hold the previous row's failure, which the
    // one-element comparison below would reject.
    failures.clear();
    platform::PlistDict details{{"VelmorUsername", std::string("Ann@Example.com")}, {"isZTS", c.isZTS}};
    QuotaCalculation calculation(options(details));
    EXPECT_EQ(calculation.calculate(c.account), c.started) << c.account;
    EXPECT_EQ(failures, std::vector<std::optional<std::string>>{std::nullopt}) << c.account;
    EXPECT_FALSE(calculation.running()) << c.account;
  }
  // No encoded password: a failure, with nothing run.
  platform::PlistDict details{{"VelmorUsername", std::string("Ann@Example.com")}, {"isZTS", true}};
  auto o = options(details);
  // With no clear password in the options either, there is nothing left to encode, so the run has
  // to end here.
  o.encodedPassword = [](const platform::PlistDict&) { return std::optional<std::string>(); };
  failures.clear();
  QuotaCalculation calculation(std::move(o));
  EXPECT_TRUE(calculation.calculate("Ann@Example.com"));
  EXPECT_EQ(failures.size(), 1u);
  // The script creates this file with its first argument, so its absence shows that none of the
  // cases in this test got as far as running it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("args")));
}

// An account whose login details hold only the clear password: the utility's string encoding gives the
// password file its content, the quota still comes, and neither the password nor its files stay behind.
TEST_F(QuotaCalculationRun, WithoutAStoredEncodedPasswordTheClearOneIsEncodedForTheRun) {
  testsupport::StandInUtility utility;
  // The figures are given as used, total, files, while Result holds total, used, files; hence
  // {"4096", "2048", "7"} below.
  utility.setScript("quota 2048 4096 7\n");
  platform::PlistDict details{{"VelmorUsername", std::string("Ann@Example.com")}, {"isZTS", true},
                              {"serverName", std::string("eu.velmor.example")}};
  auto o = options(details);
  o.executable = testsupport::StandInUtility::program();
  o.encodePrefix = "Pfx0123456";
  o.encodedPassword = [](const platform::PlistDict&) { return std::optional<std::string>(); };
  // The "&", "=" and space make it visible whether the password goes through the URL encoding
  // before it is handed over.
  o.clearPassword = [](const platform::PlistDict&) { return std::optional<std::string>("pw&= 1"); };
  std::vector<std::string> traces;
  o.trace = [&traces](const std::string& line) { traces.push_back(line); };
  QuotaCalculation calculation(std::move(o));
  ASSERT_TRUE(calculation.calculate("Ann@Example.com"));
  ASSERT_TRUE(spinUntil([&] { return !results.empty() || !failures.empty(); }));
  ASSERT_EQ(results.size(), 1u) << "failures: " << failures.size();
  EXPECT_EQ(results[0], (QuotaCalculation::Result{"4096", "2048", "7"}));

  // Two calls, numbered from one: the encoding has to come first because its result is the content
  // of the password file for the quota call.
  ASSERT_EQ(utility.callCount(), 2);
  const auto encode = utility.call(1);
  ASSERT_TRUE(encode);
  EXPECT_EQ(encode->command, "utf8-cmd");
  EXPECT_TRUE(encode->hasEvent("prefix Pfx0123456"));
  const auto quota = utility.call(2);
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->command, "quota");
  std::string expected = "ENC:";
  static const char* hex = "0123456789abcdef";
  // Builds the content by hand: "ENC:" and then two hex digits for each byte of the prefix
  // followed by the encoded password. "P" is 0x50, so the digits start with "50". The unsigned
  // type matters, since a negative char would index before the table.
  for (unsigned char c : "Pfx0123456" + velmor::urlEncode::encodePerRequirementForCLUEncoding("pw&= 1")) {
    expected += hex[c >> 4];
    expected += hex[c & 15];
  }
  EXPECT_EQ(quota->secrets, (std::vector<std::string>{"--password-file=mode:600 content:" + expected,
                                                      "--pvt-key=mode:600 content:KEY"}));
  // The start of the clear password may appear neither in the arguments of the two calls nor,
  // below, in a trace line.
  for (const auto* call : {&*encode, &*quota})
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("pw&"), std::string::npos) << argument;
  for (const auto& line : traces) EXPECT_EQ(line.find("pw&"), std::string::npos) << line;
  // Checks the whole folder and not just the two known names, so a file left by the encoding step
  // would show as well. is_empty throws for a missing folder, so the folder itself must still be
  // there.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("home/.local/share/velmor/run")));
}

// An encoding that writes nothing leaves the password file empty; the run goes on and its files go too.
TEST_F(QuotaCalculationRun, AnEncodingThatGivesNothingLeavesThePasswordFileEmpty) {
  platform::PlistDict details{{"VelmorUsername", std::string("Ann@Example.com")}, {"isZTS", true},
                              {"serverName", std::string("eu.velmor.example")}};
  auto o = options(details);
  o.encodedPassword = [](const platform::PlistDict&) { return std::optional<std::string>(); };
  o.clearPassword = [](const platform::PlistDict&) { return std::optional<std::string>("pw"); };
  QuotaCalculation calculation(std::move(o));
  ASSERT_TRUE(calculation.calculate("Ann@Example.com"));
  ASSERT_TRUE(spinUntil([&] { return !results.empty() || !failures.empty(); }));
  ASSERT_EQ(results.size(), 1u);
  // The empty line after the first 600 is the empty password file: mode, no content, then the line
  // end the script adds. The key file follows unchanged.
  EXPECT_EQ(testsupport::TempDir::read(dir.file("modes")), "600\n\n600\nKEY\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("home/.local/share/velmor/run")));
}

}  // namespace
