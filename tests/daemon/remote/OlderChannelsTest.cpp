/*
 * Runs the older remote channels against a scripted console and checks what they request, answer,
 * store and pass on. The first group of tests drives the shared polling frame through a counting
 * handler, once per channel kind, while the later groups build the real channels. Commands reach a
 * channel either through pollOnce, which takes the next scripted reply, or directly through
 * parseData and handleCommand, which skip the poll. Results are then read from the recorded
 * requests, the store, the message lists and the job list. Tests change host and pages before they
 * build a channel, because both are handed over at construction.
 */
#include "daemon/remote/OlderChannels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/foundation/DKUtilityFormats.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/PageTestRig.h"
#include "tests/support/RecordingClock.h"

namespace velmor::daemon::channel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = OlderChannelFrame::Kind;

// The console as a script whose every answer, posts included, comes from the script.
struct Script {
  // Channels on an operation queue call the script from another thread, so call and count both
  // take this lock. Tests that poll on their own thread read requests directly.
  std::mutex mutex;
  // Replies in the order they are consumed, one per request. A nullopt entry stands for a request
  // that got no reply.
  std::deque<std::optional<std::string>> answers;
  std::vector<ScriptedConsole::Request> requests;
  std::optional<ConsoleAnswer> call(const std::string& api, const std::string& body) {
    std::lock_guard lock(mutex);
    // The request is recorded before the reply is chosen, so a request that gets no reply is still
    // counted. The content is stored decoded so that tests can compare plain text, and the raw
    // body stays available for the other fields.
    requests.push_back({api, ScriptedConsole::field(body, "cname"),
                        velmor::urlEncode::decodePerRequirement(ScriptedConsole::field(body, "content")), body});
    // A script that has run out behaves like a console that does not reply, so a test need not
    // script replies it has no interest in.
    if (answers.empty()) return std::nullopt;
    auto text = answers.front();
    answers.pop_front();
    return text ? ConsoleAnswer::parse(*text) : std::nullopt;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

// The frame of one kind with a handler that only counts, answers when asked, and throws on "throw".
struct Probe : OlderChannelFrame {
  Probe(const ChannelParams& params, Host host, const Kind& kind) : OlderChannelFrame(params, std::move(host), {}, kind) {}
  void parseData(const std::string& content) override {
    // Counted before the throw, so a command whose handler fails still shows up as one parsed
    // command.
    ++parsed;
    if (content == "throw") throw std::runtime_error("handler fault");
    // Empty content deliberately leaves no answer, which gives the tests a silent command.
    if (answers && !content.empty()) setAnswer("<item a=\"" + content + "\"/>");
  }
  // Atomic because the handler can run on a queue's thread while the test reads the count.
  std::atomic<int> parsed{0};
  bool answers = true;
};

// Holds pointers to the kinds' own constants, so a test can recognise one kind by comparing
// addresses.
const std::vector<const Kind*> kKinds = {&StartStopChannel::kKind, &ScheduleChannel::kKind, &SettingsChannel::kKind,
                                         &BackupsetChannel::kKind, &RestoreChannel::kKind,  &TreeviewChannel::kKind,
                                         &LogChannel::kKind};

class OlderChannelsTest : public ::testing::Test, public PageRig {
 protected:
  OlderChannelsTest() {
    // The script is captured through the fixture, so replies that a test assigns after building a
    // channel still reach it.
    host.call = [this](const std::string& api, const std::string& body) { return script.call(api, body); };
    older.pages = pages;
    older.checkForBackup = [this](const Json& job) { jobs.push_back(job); };
    older.cancelBackupProcess = [this] { ++cancels; };
  }
  std::shared_ptr<Probe> probe(const Kind& kind) { return std::make_shared<Probe>(params(), host, kind); }
  template <class Channel>
  std::shared_ptr<Channel> make() {
    // Assigned again here because a derived fixture changes pages after the base constructor has
    // already filled older.
    older.pages = pages;
    return std::make_shared<Channel>(params(), host, older);
  }
  // The channel's answer to one command as the console sees it: the next request's content.
  template <class Channel>
  std::string answerOf(Channel& channel, const std::string& command) {
    channel.handleCommand(command);
    return channel.shouldSendResponse() ? channel.responseString() : std::string("<none>");
  }

  Script script;
  OlderChannelFrame::OlderHost older;
  std::vector<Json> jobs;
  int cancels = 0;
};

// --- The frame, for every kind ---

struct SequenceCase {
  // One run of the frame: a poll is made for each entry in answers, then the number of handled
  // commands and the final sequence number are compared.
  const char* name;
  std::vector<std::optional<std::string>> answers;
  int parsed;
  std::int64_t sequence;
};

TEST_F(OlderChannelsTest, NewDataIsHandledOncePerSequenceNumberByEveryKind) {
  // A number counts as new when it differs from the stored one, not when it is larger: 5 then 2 is
  // handled twice and ends at 2, while 5 then 5 is handled once. A fresh channel stands at 0, so a
  // first number of 0 matches it and is skipped.
  const std::vector<SequenceCase> cases = {
      {"new then the same number", {dataAnswer(5, "x"), dataAnswer(5, "y")}, 1, 5},
      {"a first number of 0 is old", {dataAnswer(0, "x")}, 0, 0},
      {"a smaller number is new too", {dataAnswer(5, "x"), dataAnswer(2, "y")}, 2, 2},
      {"a list is read from its first element", {"[" + dataAnswer(3, "x") + R"(,{"type":"data","seq":4}])"}, 1, 3},
      {"an empty list, a number and no reply change nothing", {"[]", "5", std::nullopt}, 0, 0},
      {"data without content moves the number only", {R"({"type":"data","seq":6})"}, 0, 6},
  };
  for (const Kind* kind : kKinds) {
    for (const SequenceCase& row : cases) {
      SCOPED_TRACE(std::string(kind->name) + ": " + row.name);
      script.answers.assign(row.answers.begin(), row.answers.end());
      const auto channel = probe(*kind);
      for (std::size_t i = 0; i < row.answers.size(); ++i) channel->pollOnce();
      EXPECT_EQ(channel->parsed.load(), row.parsed);
      EXPECT_EQ(channel->sequence(), row.sequence);
    }
  }
}

TEST_F(OlderChannelsTest, ThePollQueryNamesTheBrowsersChannelAndCarriesTheTokenInTheBody) {
  for (const Kind* kind : kKinds) {
    SCOPED_TRACE(kind->name);
    script.requests.clear();
    probe(*kind)->pollOnce();
    ASSERT_EQ(script.requests.size(), 1u);
    const auto& request = script.requests[0];
    EXPECT_EQ(request.api, "sub");
    EXPECT_EQ(request.cname, prefix() + "B1" + kind->suffix);
    // A fresh channel reports sequence 0, yet its first query carries 1.
    EXPECT_EQ(ScriptedConsole::field(request.body, "seq"), "1");
    // Among the kinds, StartStop alone sends this field; for the others it must read as empty.
    EXPECT_EQ(ScriptedConsole::field(request.body, "cl"), kind == &StartStopChannel::kKind ? "1" : "");
    EXPECT_EQ(ScriptedConsole::field(request.body, "st"), session->token.encoded());
  }
}

struct QuietCase {
  const Kind* kind;
  std::int64_t sequence;      // after data 5, then "ok" 9
  const char* afterData;      // path word after the data
  const char* afterQuiet;     // and after the "ok"
};

TEST_F(OlderChannelsTest, AnOkOrNoopMovesWhatEachKindMoves) {
  // After data 5 and a quiet 9, Schedule and Settings stay at 5 while the other kinds move to 9.
  // The path word changes only for the kinds that send answers: first to their answer word while
  // the answer waits, then to "websockr" once it has gone out.
  const std::vector<QuietCase> cases = {
      {&StartStopChannel::kKind, 9, "sub", "sub"},       {&ScheduleChannel::kKind, 5, "sub", "sub"},
      {&SettingsChannel::kKind, 5, "sub", "sub"},        {&BackupsetChannel::kKind, 9, "sub", "sub"},
      {&RestoreChannel::kKind, 9, "websock", "websockr"}, {&TreeviewChannel::kKind, 9, "websock", "websockr"},
      {&LogChannel::kKind, 9, "push", "websockr"},
  };
  for (const QuietCase& row : cases) {
    for (const char* quiet : {"ok", "noop"}) {
      SCOPED_TRACE(std::string(row.kind->name) + " " + quiet);
      script.requests.clear();
      // The last entry gives the third poll no reply; that poll is made only to record which
      // request follows the quiet one.
      script.answers = {dataAnswer(5, "x"), Json{{"type", quiet}, {"seq", 9}}.dump(), std::nullopt};
      const auto channel = probe(*row.kind);
      channel->pollOnce();
      EXPECT_EQ(channel->operationType(), row.afterData);
      channel->pollOnce();
      EXPECT_EQ(channel->sequence(), row.sequence);
      EXPECT_EQ(channel->operationType(), row.afterQuiet);
      channel->pollOnce();
      ASSERT_EQ(script.requests.size(), 3u);
      // The probe sets an answer for every kind, but a kind without an answer word must not send
      // it, so its next request has empty content.
      if (row.kind->answerWord) {
        // The answer goes with the next request, then the same query again under "websockr".
        EXPECT_EQ(script.requests[1].api, row.kind->answerWord);
        EXPECT_EQ(script.requests[1].content, "<item a=\"x\"/>");
        EXPECT_EQ(script.requests[1].cname, prefix() + "B1" + row.kind->suffix);
        EXPECT_EQ(script.requests[2].api, "websockr");
        EXPECT_EQ(script.requests[2].content, "<item a=\"x\"/>");
      } else {
        EXPECT_EQ(script.requests[1].content, "");
      }
    }
  }
}

TEST_F(OlderChannelsTest, ACommandWithoutAnAnswerNeverSendsTheLastOne) {
  for (const Kind* kind : {&RestoreChannel::kKind, &TreeviewChannel::kKind, &LogChannel::kKind}) {
    SCOPED_TRACE(kind->name);
    script.requests.clear();
    // The second command has a new number but empty content, so it is handled without producing an
    // answer. The third poll finds the script empty, which is enough to see what it would send.
    script.answers = {dataAnswer(1, "x"), dataAnswer(2, "")};
    const auto channel = probe(*kind);
    channel->pollOnce();
    EXPECT_TRUE(channel->shouldSendResponse());
    channel->pollOnce();  // posts the answer; its reply is the silent command
    EXPECT_FALSE(channel->shouldSendResponse());
    channel->pollOnce();
    ASSERT_EQ(script.requests.size(), 3u);
    EXPECT_EQ(script.requests[2].api, "websockr");
    // Without this rule the console would receive the answer to command 1 again as if it belonged
    // to command 2.
    EXPECT_EQ(script.requests[2].content, "");
  }
}

TEST_F(OlderChannelsTest, AStopBeforeTheStartLetsOnlyTheKindsWithoutAFirstTestRequestOnce) {
  auto clock = std::make_shared<testsupport::RecordingClock>();
  host.clock = clock;
  for (const Kind* kind : kKinds) {
    SCOPED_TRACE(kind->name);
    // Requests pile up across the kinds in this loop, so each kind is judged by the difference
    // from this starting count.
    const std::size_t before = script.count();
    const auto channel = probe(*kind);
    // The stop is set before the channel is queued, so the outcome depends only on whether the
    // kind tests for a stop ahead of its first request.
    channel->setStopOperation();
    platform::OperationQueue queue("older channel");
    queue.addOperation(channel);
    channel->waitUntilFinished();
    EXPECT_EQ(script.count() - before, kind->testsStopFirst ? 0u : 1u);
  }
  // The loop above accepts whatever the flag says; this pins the flag itself for the four kinds
  // that must have it.
  EXPECT_TRUE(StartStopChannel::kKind.testsStopFirst && RestoreChannel::kKind.testsStopFirst &&
              TreeviewChannel::kKind.testsStopFirst && LogChannel::kKind.testsStopFirst);
}

TEST_F(OlderChannelsTest, CyclesAreASecondApartAndBackOffToThirtySecondsAfterFailures) {
  for (const Kind* kind : kKinds) {
    SCOPED_TRACE(kind->name);
    // Six missing replies double the wait from 2 to 4, 8 and 16 seconds; the next doubling would
    // be 32, so it is held at 30 and stays there. The first real reply, even a noop, brings it
    // straight back to 1 second.
    script.answers = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      R"({"type":"noop","seq":1})", R"({"type":"noop","seq":1})"};
    const auto channel = probe(*kind);
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 8; ++i) waits.push_back(channel->pollOnce());
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 30s, 1s, 1s}));
  }
  // A request that throws is no answer.
  host.call = [](const std::string&, const std::string&) -> std::optional<ConsoleAnswer> {
    throw std::runtime_error("transport");
  };
  const auto channel = probe(StartStopChannel::kKind);
  // A throwing transport counts as the first failure, giving the same 2 seconds as a missing
  // reply, and the exception does not leave pollOnce.
  EXPECT_EQ(channel->pollOnce(), 2s);
  EXPECT_EQ(channel->parsed.load(), 0);
}

TEST_F(OlderChannelsTest, AHandlersExceptionEndsThatChannelOnly) {
  auto clock = std::make_shared<testsupport::RecordingClock>();
  host.clock = clock;
  std::atomic<int> steadyCalls{0};
  // Copied after the clock is set, so both hosts share that clock and differ only in how they
  // reply.
  auto failingHost = host;
  failingHost.call = [](const std::string&, const std::string&) { return ConsoleAnswer::parse(dataAnswer(1, "throw")); };
  auto steadyHost = host;
  steadyHost.call = [&](const std::string&, const std::string&) {
    ++steadyCalls;
    return ConsoleAnswer::parse(R"({"type":"noop","seq":1})");
  };
  for (const Kind* kind : kKinds) {
    SCOPED_TRACE(kind->name);
    const auto failing = std::make_shared<Probe>(params(), failingHost, *kind);
    const auto steady = std::make_shared<Probe>(params("B2"), steadyHost, *kind);
    platform::OperationQueue queue("older channels");
    queue.addOperation(steady);
    queue.addOperation(failing);
    failing->waitUntilFinished();
    EXPECT_EQ(failing->parsed.load(), 1);
    // The count is taken after the failing channel has finished, so the three further calls
    // awaited below prove that the other channel kept polling beyond that point.
    const int seen = steadyCalls.load();
    while (steadyCalls.load() < seen + 3) std::this_thread::yield();
    EXPECT_FALSE(steady->isFinished());
    // The steady channel ends only when told to, so it is stopped and awaited before the queue of
    // this round goes away.
    steady->setStopOperation();
    steady->waitUntilFinished();
  }
}

// --- Account status, schedule, settings and backup sets ---

TEST_F(OlderChannelsTest, BlockAndDisableAreTrueOnlyForOne) {
  const auto channel = make<StartStopChannel>();
  // Just the text "1" switches the flags on; "true" and "yes" come out as false like "0". The
  // message carries JSON booleans, not the received text.
  for (const char* value : {"1", "true", "yes", "0"}) {
    SCOPED_TRACE(value);
    toMonitor.clear();
    channel->parseData(std::string("<item block=\"") + value + "\" disable=\"" + value + "\"/>");
    ASSERT_EQ(toMonitor.size(), 1u);
    const bool on = std::string(value) == "1";
    EXPECT_EQ(toMonitor[0]["profile"], "alice");
    EXPECT_EQ(toMonitor[0]["message"]["data"],
              (Json{{"profile", "alice"}, {"ChannelType", "StartStop"}, {"disable", on}, {"block", on}}));
  }
}

TEST_F(OlderChannelsTest, OneQueuedAccountStatusChangeIsPushedPerCycle) {
  const auto channel = make<StartStopChannel>();
  // The two entries use text and boolean values on purpose; both forms must render as "1" or "0"
  // in the pushed record.
  channel->appendRequest({{"disable", "1"}, {"block", "0"}});
  channel->appendRequest({{"disable", false}, {"block", true}});
  // Each cycle uses two replies, one for the poll and one for the push that follows it.
  script.answers = {R"({"type":"noop","seq":1})", R"({"type":"ok"})", R"({"type":"noop","seq":1})", R"({"type":"ok"})"};
  channel->pollOnce();
  ASSERT_EQ(script.requests.size(), 2u);
  EXPECT_EQ(script.requests[1].api, "push");
  // The push goes to a name without the browser part "B1", unlike the poll, which names the
  // browser's own channel.
  EXPECT_EQ(script.requests[1].cname, prefix() + "_accstatus");
  EXPECT_EQ(script.requests[1].content, "<item disable=\"1\" block=\"0\"/>");
  EXPECT_EQ(ScriptedConsole::field(script.requests[1].body, "ps"), "1");
  // One entry must remain: this channel pushes a single change per cycle, so the second waits for
  // the next poll.
  EXPECT_EQ(channel->requestQueue().size(), 1u);
  channel->pollOnce();
  ASSERT_EQ(script.requests.size(), 4u);
  EXPECT_EQ(script.requests[3].content, "<item disable=\"0\" block=\"1\"/>");
}

TEST_F(OlderChannelsTest, ScheduleRecordsAreAppliedAndQueuedSchedulesPushedWhenTheyRenderToSomething) {
  const auto channel = make<ScheduleChannel>();
  // Two records arrive but just the first is stored, and the application gets one message. The
  // second has a set name without this profile and no frequency.
  channel->parseData("<item bksetname=\"Default BackupSet_alice\" freq=\"1\"/>\r\n<item bksetname=\"x\"/>\r\n");
  ASSERT_EQ(store->schedules.size(), 1u);
  EXPECT_EQ(store->schedules[0]["freq"], "1");
  ASSERT_EQ(toApplication.size(), 1u);
  EXPECT_EQ(toApplication[0]["tag"], 100);
  EXPECT_EQ(toApplication[0]["message"]["data"],
            (Json{{"profile", "alice"}, {"UserName", "acct"}, {"ChannelType", "Scheduler"}}));
  channel->parseData("no records");
  EXPECT_EQ(store->schedules.size(), 1u);

  store->schedulerRecord = "";
  channel->appendRequest({{"type", "Scheduler"}, {"BackupType", "1"}});
  // No reply is scripted, so the poll itself fails, and the queue is still worked through in that
  // cycle. The entry with the empty render is used up and not kept for later.
  channel->pollOnce();
  EXPECT_EQ(script.requests.size(), 1u) << "an empty render pushes nothing";
  store->schedulerRecord = "<item freq=\"2\"/>";
  channel->appendRequest({{"type", "Scheduler"}, {"BackupType", "1"}});
  channel->appendRequest({{"type", "Settings"}});
  channel->appendRequest({{"type", "Scheduler"}, {"BackupType", "2"}});
  channel->pollOnce();
  // One request from the earlier cycle, one poll and two schedule pushes make four. The Settings
  // entry is dropped without a push, and the whole queue is emptied in one cycle.
  ASSERT_EQ(script.requests.size(), 4u);
  EXPECT_EQ(script.requests[2].cname, prefix() + "_sch");
  EXPECT_EQ(script.requests[2].content, "<item freq=\"2\"/>");
  EXPECT_TRUE(channel->requestQueue().empty());
}

TEST_F(OlderChannelsTest, SettingsKeepTheRawExclusionTextsAndTellTheChannelsProfile) {
  const auto channel = make<SettingsChannel>();
  channel->parseData("<item chk_noti=\"1\" lst_fullexclude=\"a\r\nb\"/>");
  channel->parseData("<item chk_noti=\"0\"/>");
  ASSERT_EQ(store->settings.size(), 2u);
  // The line break inside the attribute must survive, since the exclusion text is stored as
  // received.
  EXPECT_EQ(store->settings[0]["lst_fullexclude"], "a\r\nb");
  // Once a record names one exclusion list, the other is stored as empty text. A record that names
  // neither leaves the key out altogether, which the next check covers.
  EXPECT_EQ(store->settings[0]["lst_partexclude"], "");
  EXPECT_FALSE(store->settings[1].contains("lst_partexclude"));
  ASSERT_EQ(toApplication.size(), 2u);
  EXPECT_EQ(toApplication[0]["message"]["data"]["profile"], "alice");
  EXPECT_EQ(toApplication[0]["message"]["data"]["ChannelType"], "Settings");

  store->settingsRecord = "<item chk_noti=\"1\"/>";
  channel->appendRequest({{"type", "Settings"}});
  channel->pollOnce();
  ASSERT_EQ(script.requests.size(), 2u);
  EXPECT_EQ(script.requests[1].cname, prefix() + "_setting");
  EXPECT_EQ(script.requests[1].content, "<item chk_noti=\"1\"/>");
}

TEST_F(OlderChannelsTest, ABackupSetFetchEmptiesKeepsOrConfinesTheSet) {
  const auto channel = make<BackupsetChannel>();
  // The first fetch is answered "ok" and stores the set with no paths. The second gets data
  // without content and must store nothing, so one stored set remains after two fetches.
  script.answers = {R"({"type":"ok","seq":3})", R"({"type":"data","seq":4})"};
  channel->parseData("Default BackupSet_alice");
  channel->parseData("Default BackupSet_alice");
  ASSERT_EQ(script.requests.size(), 2u);
  EXPECT_EQ(script.requests[0].cname, prefix() + "Default BackupSet_alice");
  ASSERT_EQ(store->sets.size(), 1u) << "data without content keeps the set";
  EXPECT_EQ(store->sets[0]["paths"], Json::array());

  fs::create_directories(home + "/Work");
  fs::create_directories(dir.file("other/Secret"));
  // Of the five lines only the Work folder survives, without its leading "#" and trailing slash.
  // The bare root, the system file, the folder outside the home and the path that climbs out with
  // ".." are all dropped.
  script.answers = {dataAnswer(1, "#" + home + "/Work/\r\n/\r\n/etc/passwd\r\n" + dir.file("other/Secret") + "\r\n" +
                                      home + "/../x\r\n")};
  channel->parseData("LocalBackupSet_alice");
  ASSERT_EQ(store->sets.size(), 2u);
  EXPECT_EQ(store->sets[1]["paths"], Json::array({home + "/Work"}));
  EXPECT_EQ(store->sets[1]["type"], "LocalBackupSet");
  channel->parseData("LocalBackupSet_bob");
  EXPECT_EQ(script.requests.size(), 3u) << "another profile's set is not fetched";

  channel->appendRequest({{"type", "OnlineBackupSet"}});
  script.answers = {R"({"type":"noop","seq":1})"};
  channel->pollOnce();
  // Three fetches so far, then one poll and one push. The queued OnlineBackupSet type goes out
  // under the default set's name.
  ASSERT_EQ(script.requests.size(), 5u);
  EXPECT_EQ(script.requests[4].api, "push");
  EXPECT_EQ(script.requests[4].cname, prefix() + "Default BackupSet_alice");
}

// --- Restore ---

TEST_F(OlderChannelsTest, TheRestoreDestinationIsStoredOnlyWhereTheUserMayWriteAndAnsweredAsStored) {
  const auto channel = make<RestoreChannel>();
  const std::string folder = home + "/dest";
  fs::create_directories(folder);
  const std::string volume = mountVolume("Disk1");
  fs::create_directories(dir.file("other"));
  // Asked before anything is stored, the channel still answers, with an empty path.
  EXPECT_EQ(answerOf(*channel, "<item cmd=\"getpath\"/>"), "<item cmd=\"setpath\" path=\"\"/>");

  struct Case {
    std::string path;
    std::string answer;  // "<none>" when refused
  };
  // Backslashes are removed before the path is judged, and a path that starts with a mounted
  // volume's name is mapped to where that volume is mounted. The refused rows come last, so a
  // stored path already exists that they must leave alone.
  const std::vector<Case> cases = {
      {folder, folder},
      {"\\" + folder.substr(0, 4) + "\\" + folder.substr(4), folder},
      {"/Disk1/new", volume + "/new"},
      {dir.file("other"), "<none>"},
      {"/Unmounted/x", "<none>"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    const std::string stored = accountFolder() + "/RestorePath";
    const std::string before = fs::exists(stored) ? testsupport::TempDir::read(stored) : std::string();
    const std::string answer = answerOf(*channel, "<item cmd=\"setpath\" path=\"" + row.path + "\"/>");
    EXPECT_EQ(answer, row.answer);
    if (row.answer == "<none>") {
      EXPECT_EQ(testsupport::TempDir::read(stored), before) << "nothing stored";
    } else {
      EXPECT_EQ(testsupport::TempDir::read(accountFolder() + "/RestorePath"), row.answer);
      // The channel remembers the path as it was sent, while the file and the answer hold the
      // resolved one; for "/Disk1/new" the two differ.
      EXPECT_EQ(channel->currentLocalDrive(), row.path);
    }
  }
  EXPECT_EQ(answerOf(*channel, "<item cmd=\"getpath\"/>"), "<item cmd=\"setpath\" path=\"" + volume + "/new\"/>");
}

TEST_F(OlderChannelsTest, RestoreListsGoToFilesOfTheirOwnAndTheStartToTheJobRoute) {
  const auto channel = make<RestoreChannel>();
  const std::string dest = home + "/dest";
  fs::create_directories(dest);
  // A trailing slash marks a folder, and a file line needs its size after the colon. The line
  // "nocolon" has neither and is dropped.
  const std::string list = "Docs/\r\n/home/alice/f.txt:12\r\nnocolon\r\n";
  EXPECT_EQ(answerOf(*channel, "<item cmd=\"restore\" path=\"" + dest + "\" content=\"" + list + "\"/>"), "<none>");
  ASSERT_EQ(jobs.size(), 1u);
  const Json online = jobs[0];
  EXPECT_EQ(online["JobType"], "IntRestore");
  EXPECT_EQ(online["State"], "Start");
  EXPECT_EQ(online["isLocalRestore"], "0");
  EXPECT_EQ(online["isRemoteStart"], "1");
  EXPECT_EQ(online["mpcName"], "/box-folder");
  EXPECT_EQ(online["UserName"], "acct");
  EXPECT_FALSE(online.contains("destDrive"));
  const auto sizes = platform::PropertyList::readFile(online["restoreSetSizePath"].get<std::string>());
  ASSERT_TRUE(sizes && sizes->asArray());
  const auto& lines = *sizes->asArray();
  ASSERT_EQ(lines.size(), 2u) << "the file line without a size is left out";
  EXPECT_EQ(lines[0].asDict()->at("FileType").stringValue(), "Folder");
  EXPECT_EQ(lines[0].asDict()->at("FileName").stringValue(), "Docs");
  // Names are stored relative: the leading slash goes here, as the trailing one did for "Docs".
  EXPECT_EQ(lines[1].asDict()->at("FileName").stringValue(), "home/alice/f.txt");
  EXPECT_EQ(lines[1].asDict()->at("fileSize").stringValue(), "12");

  channel->parseData("<item cmd=\"setpath\" path=\"" + dest + "\"/>");
  EXPECT_EQ(answerOf(*channel, "<item cmd=\"lrestore\" path=\"" + dest + "\" content=\"a/b:3\"/>"), dest);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1]["isLocalRestore"], "1");
  EXPECT_EQ(jobs[1]["destDrive"], dest);
  // Each restore writes its own list file, so a second restore cannot replace the list that an
  // earlier job still refers to.
  EXPECT_NE(jobs[1]["restoreSetPath"], online["restoreSetPath"]);
  EXPECT_NE(jobs[1]["restoreSetPath"].get<std::string>().find("LocalRestoreSet"), std::string::npos);

  // A restore without a list removes the shared files of its kind and still asks for the restore.
  writeAccountFile("RestoreSet.plist", "old");
  channel->parseData("<item cmd=\"restore\" path=\"" + dest + "\"/>");
  EXPECT_FALSE(fs::exists(accountFolder() + "/RestoreSet.plist"));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2]["isLocalRestore"], "0");

  // A destination outside starts nothing.
  fs::create_directories(dir.file("other"));
  channel->parseData("<item cmd=\"restore\" path=\"" + dir.file("other") + "\" content=\"a:1\"/>");
  EXPECT_EQ(jobs.size(), 3u);
}

TEST_F(OlderChannelsTest, StopsGoToTheJobRouteByProgressType) {
  struct Case {
    int prgtype;
    std::vector<std::string> jobTypes;
    int cancels;
  };
  // Types 1 and 3 each stop two jobs, the online and the local one. Type 2 sends no job and uses
  // the cancel callback instead, and 5 does nothing.
  const std::vector<Case> cases = {
      {1, {"IntBackup", "IntLocalBackup"}, 0}, {2, {}, 1}, {3, {"IntRestore", "LocalIntRestore"}, 0}, {5, {}, 0}};
  const auto channel = make<RestoreChannel>();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.prgtype);
    jobs.clear();
    cancels = 0;
    EXPECT_EQ(answerOf(*channel, "<item cmd=\"stop\" prgtype=\"" + std::to_string(row.prgtype) + "\"/>"), "<none>");
    std::vector<std::string> types;
    for (const Json& job : jobs) {
      types.push_back(job["JobType"]);
      EXPECT_EQ(job["State"], "Stop");
      EXPECT_EQ(job["UserName"], "acct");
    }
    EXPECT_EQ(types, row.jobTypes);
    EXPECT_EQ(cancels, row.cancels);
  }
}

// --- Tree view ---

TEST_F(OlderChannelsTest, TheTreeViewListsConfinedFoldersAndTheLocalBackupsIndex) {
  const auto channel = make<TreeviewChannel>();
  channel->initializeDefaultArray();
  fs::create_directories(home + "/Documents");
  fs::create_directories(home + "/Work");
  dir.write("home/alice/.hidden", "x");
  mountVolume("Disk1");
  fs::create_directories(dir.file("other"));

  // The root listing starts with the default folders under full paths and also includes mounted
  // volumes.
  const std::string root = answerOf(*channel, "<item name=\"root\"/>");
  EXPECT_TRUE(root.starts_with("<item type=\"d\" name=\"" + home + "/Documents/\"/>\r\n"));
  EXPECT_NE(root.find("name=\"" + dir.file("media") + "/Disk1/\""), std::string::npos);
  const std::string inHome = answerOf(*channel, "<item name=\"" + home + "\"/>");
  EXPECT_NE(inHome.find("name=\"Work/\""), std::string::npos);
  // Documents already appears under the root, and the home listing leaves it out, along with names
  // that start with a dot.
  EXPECT_EQ(inHome.find("Documents"), std::string::npos);
  EXPECT_EQ(inHome.find(".hidden"), std::string::npos);
  // A folder outside the permitted places is answered with one empty item, so the console gets a
  // reply without learning what is there.
  EXPECT_EQ(answerOf(*channel, "<item name=\"" + dir.file("other") + "\"/>"), "<item type=\"\" name=\"\"/>\r\n");
  EXPECT_EQ(answerOf(*channel, "<item name=\"lroot\"/>"), "<item type=\"d\" name=\"Disk1\"/>\r\n");
  EXPECT_EQ(answerOf(*channel, "<item type=\"other\" name=\"x\"/>"), "<none>");
  // No local backup index to list.
  EXPECT_EQ(answerOf(*channel, "<item type=\"restore\" name=\"Docs\"/>"), "ERROR");

  fs::create_directories(home + "/Many");
  for (int i = 0; i < 5000; ++i) dir.write("home/alice/Many/f" + std::to_string(i), "");
  const std::string many = answerOf(*channel, "<item name=\"" + home + "/Many\"/>");
  std::size_t lines = 0;
  // Counts line ends; each is two characters long, so the search resumes two further on. The 5000
  // files must be cut to 1001 lines.
  for (std::size_t at = many.find("\r\n"); at != std::string::npos; at = many.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 1001u);
}

// --- Log ---

class OlderLogChannelTest : public OlderChannelsTest {
 protected:
  OlderLogChannelTest() {
    // A fixed clock makes the time answers exact and sets which day the log list counts back from.
    // With no next schedule time, the answers below show "No Event".
    pages.now = [] { return *velmor::DKUtility::parseDate("Jun 15, 2026 10:00:00 AM", "MMM dd, yyyy hh:mm:ss a"); };
    pages.nextScheduleTime = [] { return std::nullopt; };
  }
  std::string logXml() const { return home + "/.local/share/velmor/SessionLogs/LOGXML"; }
};

TEST_F(OlderLogChannelTest, MachineInformationUsageAndSystemTime) {
  const auto channel = make<LogChannel>();
  const std::string settings = "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"\" nxtsch=\"No Event\"/>";
  EXPECT_EQ(answerOf(*channel, "<item setting=\"1\"/>"), settings);
  // The setting attribute takes precedence: with both present the size is not added.
  EXPECT_EQ(answerOf(*channel, "<item setting=\"1\" cmd=\"getlsize\"/>"), settings);
  // Asked for alone, the size is appended to the same record and reads 0 until a usage file
  // exists.
  EXPECT_EQ(answerOf(*channel, "<item cmd=\"getlsize\"/>"),
            "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"\" nxtsch=\"No Event\" lsize=\"0\"/>");
  writeAccountFile("LocalDriveUsedSpace.plist", "1234");
  EXPECT_NE(answerOf(*channel, "<item cmd=\"getlsize\"/>").find("lsize=\"1234\""), std::string::npos);
  EXPECT_EQ(answerOf(*channel, "<item cmd=\"getsystime\"/>"), "Jun 15, 2026 10:00:00 AM");
  EXPECT_EQ(answerOf(*channel, "<item other=\"1\"/>"), "<none>");
}

TEST_F(OlderLogChannelTest, DrivesAndDeletionsTakeSingleNamesOnly) {
  const auto channel = make<LogChannel>();
  mountVolume("Disk1");
  // A drive must be a single name, so a path separator is enough to refuse it, and nothing is
  // written to the drive file.
  for (const char* drive : {"../x", "a/b"}) {
    EXPECT_EQ(answerOf(*channel, std::string("<item cmd=\"setdrive\" drive=\"") + drive + "\"/>"), "<none>");
    EXPECT_FALSE(fs::exists(accountFolder() + "/DestinationDrive.plist")) << drive;
  }
  channel->parseData("<item cmd=\"setdrive\" drive=\"Disk1\"/>");
  EXPECT_TRUE(fs::exists(accountFolder() + "/DestinationDrive.plist"));

  toMonitor.clear();
  channel->parseData("<item cmd=\"logdelete\" filename=\"x.log\" optype=\"1\"/>");
  channel->parseData("<item cmd=\"logdelete\" filename=\"../x\" optype=\"1\"/>");
  // Two deletions were sent but one message is expected, because the name with a path in it is
  // ignored.
  ASSERT_EQ(toMonitor.size(), 1u);
  EXPECT_EQ(toMonitor[0]["message"]["data"]["logFile"], "x.log");
  EXPECT_EQ(toMonitor[0]["message"]["data"]["ChannelType"], "DeleteLog");
}

TEST_F(OlderLogChannelTest, SessionLogTextsAndTheLogListOfEveryIndex) {
  const auto channel = make<LogChannel>();
  const std::string logs = home + "/.local/share/velmor/SessionLogs";
  fs::create_directories(logs + "/Backup");
  fs::create_directories(logs + "/Archive Cleanup");
  // One byte over the limit, next to a file of exactly 4096 bytes: the first loses its last
  // character and the second comes back whole.
  dir.write("home/alice/.local/share/velmor/SessionLogs/Backup/long.log", std::string(4097, 'a'));
  dir.write("home/alice/.local/share/velmor/SessionLogs/Backup/exact.log", std::string(4096, 'b'));
  dir.write("home/alice/.local/share/velmor/SessionLogs/Archive Cleanup/c.log", "one\ntwo");
  dir.write("home/alice/.local/share/velmor/SessionLogs/Backup/empty.log", "");
  // The scheduled, local and plain backup operations all read from the Backup folder.
  EXPECT_EQ(answerOf(*channel, "<item filename=\"long.log\" operation=\"Scheduled Backup\"/>"), std::string(4096, 'a'));
  EXPECT_EQ(answerOf(*channel, "<item filename=\"exact.log\" operation=\"Local Backup\"/>"), std::string(4096, 'b'));
  EXPECT_EQ(answerOf(*channel, "<item filename=\"c.log\" operation=\"Archive Cleanup\"/>"), "one\r\ntwo");
  EXPECT_EQ(answerOf(*channel, "<item filename=\"empty.log\" operation=\"Backup\"/>"), "\r\n");
  // This path would lead to a file that exists, so the empty reply shows that the name was refused
  // and not merely missing.
  EXPECT_EQ(answerOf(*channel, "<item filename=\"../Backup/long.log\" operation=\"Backup\"/>"), "\r\n");

  // Without an index folder the list is a bare line end, not a missing answer.
  EXPECT_EQ(answerOf(*channel, "<item noofdays=\"1\"/>"), "\r\n");
  fs::create_directories(logXml());
  // The record's operation type 8 becomes the name "Archive Cleanup" and is also kept as a number.
  // The log file is cut to its last path part with the quote escaped, the user name is left out,
  // and a datetime that is no date does not exclude the record.
  dir.write("home/alice/.local/share/velmor/SessionLogs/LOGXML/06-15-2026",
            "<?xml version=\"1.0\"?><records><record><optype>8</optype><datetime>old</datetime><duration>5</duration>"
            "<status>Success</status><files>3</files><uname>someone</uname><logfile>/l/a \"b.log</logfile></record>"
            "</records>");
  // An index that breaks off must add nothing and must not cost the records read from the good
  // one.
  dir.write("home/alice/.local/share/velmor/SessionLogs/LOGXML/damaged", "<records><record><optype>3");
  EXPECT_EQ(answerOf(*channel, "<item noofdays=\"1\"/>"),
            "<item optype=\"Archive Cleanup\" datetime=\"old\" duration=\"5\" status=\"Success\" files=\"3\" type=\"8\" "
            "filename=\"a &quot;b.log\"/>\r\n");
}

TEST_F(OlderLogChannelTest, TheAnswerTravelsUnderPush) {
  const auto channel = make<LogChannel>();
  // The first poll only fetches the command; its answer rides on the second poll, so two requests
  // are enough and no separate one is made for the answer.
  script.answers = {dataAnswer(1, "<item cmd=\"getsystime\"/>"), R"({"type":"ok","seq":1})"};
  channel->pollOnce();
  channel->pollOnce();
  ASSERT_EQ(script.requests.size(), 2u);
  EXPECT_EQ(script.requests[1].api, "push");
  EXPECT_EQ(script.requests[1].cname, prefix() + "B1_log");
  EXPECT_EQ(script.requests[1].content, "Jun 15, 2026 10:00:00 AM");
}

}  // namespace
}  // namespace velmor::daemon::channel_test
