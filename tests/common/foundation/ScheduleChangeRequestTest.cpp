// A desktop program's change of its own scheduled jobs, as it travels to the daemon and as the daemon makes
// it in the shared archive, and the program's side that asks for it and waits for the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleChangeClient.h"
#include "common/foundation/ScheduleChangeRequest.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"
#include "tests/support/ScheduleChangeStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Entries = ScheduleArchive::Entries;
using Json = nlohmann::json;
using Time = VelmorScheduleItem::Time;

// The hour is added to a fixed count of hours, so the times differ between jobs and do not depend
// on when the test runs. The label ends in the profile: job("bob", "b1", 1) gets "b1: bob". The
// case with the label "a3: bob" further down plays on this form.
VelmorScheduleItem job(const std::string& profile, const std::string& account, std::int64_t hour) {
  VelmorScheduleItem item(Time(std::chrono::hours(490'000 + hour)));
  item.setProfileName(profile);
  item.setVelmorUserName(account);
  item.setUsername(account + ": " + profile);
  item.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3});
  return item;
}

// Lists the account names in stored order, read anew from disk. An unreadable archive counts as
// empty, so it shows up as missing names in the comparison. Elements that are no scheduled jobs,
// such as the older one, do not appear.
std::vector<std::string> accounts(const std::string& archive) {
  std::vector<std::string> names;
  for (const auto& item : ScheduleArchive::items(ScheduleArchive::read(archive).value_or(Entries{})))
    names.push_back(item.velmorUserName());
  return names;
}

// Fixture with five elements at fixed positions: b1 at 0, a1 at 1, the older element at 2, a2 at 3
// and b2 at 4. The tests address entries by these indexes, so a new order in SetUp would make them
// edit other jobs.
class ScheduleChangeRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bob's jobs around Alice's and an element of an older class, which no program may change.
    ASSERT_TRUE(platform::KeyedArchiver::write(
        archive_, ScheduleArchive::kRootKey,
        platform::PlistArray{platform::PlistValue(job("bob", "b1", 1).toArchive()),
                             platform::PlistValue(job("alice", "a1", 2).toArchive()), older_,
                             platform::PlistValue(job("alice", "a2", 3).toArchive()),
                             platform::PlistValue(job("bob", "b2", 4).toArchive())}));
  }

  // The daemon's handling of the message as it arrives, under the archive's lock.
  ScheduleChangeRequest::Applied send(const ScheduleChangeRequest& request, std::string& why) {
    std::string unread;
    // The request goes through its JSON text and back, so only what the message really carries
    // reaches applyTo.
    const auto received = ScheduleChangeRequest::fromData(Json::parse(request.message().dump())["data"], unread);
    // An unreadable message fails the test here. Without that, a test which expects a refusal
    // would pass on a message that was never understood.
    if (!received) {
      ADD_FAILURE() << unread;
      return ScheduleChangeRequest::Applied::refused;
    }
    // This value stands if the update does not get as far as running the callback.
    auto applied = ScheduleChangeRequest::Applied::refused;
    ScheduleArchive::updateWithin(
        archive_,
        [&](Entries& entries) {
          applied = received->applyTo(entries, why);
          // The callback's result tells the update whether to write. Only a saved change does;
          // after the other two results the tests compare the file with its earlier bytes.
          return applied == ScheduleChangeRequest::Applied::saved;
        },
        1s);
    return applied;
  }
  // Alice's request of an edit of the archive as it is now.
  ScheduleChangeRequest edited(const std::function<void(Entries&)>& edit) {
    // The request is made from the difference between two states of the list, and nothing is
    // written here. A test can therefore change the archive between making a request and sending
    // it, which is how the "changed meanwhile" cases come about.
    const Entries before = ScheduleArchive::read(archive_).value_or(Entries{});
    Entries after = before;
    edit(after);
    return ScheduleChangeRequest::between(before, after, "alice", 7);
  }

  // Must stay above archive_, whose initializer asks it for a path; members are initialized in the
  // order of their declaration.
  testsupport::TempDir dir_;
  std::string archive_ = dir_.file("Schedules.plist");
  // Carries alice's name but another class. It has to keep its place through her edits and is
  // refused when she sends it as an item of her own.
  const platform::PlistValue older_ = platform::PlistDict{{"class", "DKScheduleItem"}, {"username", "alice"}};
};

TEST_F(ScheduleChangeRequestTest, OnlyTheSendersOwnItemsChangeAndTheyKeepTheirPlaces) {
  // The positions move as the edit goes on. Removing a2 at 3 brings b2 to 3, a3 is then added at
  // 4, and removing the older element at 2 leaves b1, a1, b2, a3.
  const auto request = edited([](Entries& entries) {
    entries[1].item->setFrequency(VelmorScheduleItem::kMonthly);  // a1
    entries.erase(entries.begin() + 3);                            // a2
    entries.push_back(ScheduleArchive::Entry::of(job("alice", "a3", 5)));
    // What the edit did to Bob's job and the older element is not asked for.
    entries[0].item->setStatus(VelmorScheduleItem::kInProgress);
    entries.erase(entries.begin() + 2);
  });
  std::string why;
  ASSERT_EQ(send(request, why), ScheduleChangeRequest::Applied::saved) << why;
  // Bob's jobs and the older element in their order, Alice's among them where her edit put them.
  EXPECT_EQ(accounts(archive_), (std::vector<std::string>{"b1", "a1", "a3", "b2"}));
  // The raw array is read because ScheduleArchive::items leaves the older element out. Only here
  // does it show that five elements remain and that this one is still at index 2, unaltered.
  const auto array = platform::KeyedArchiver::readArray(archive_, ScheduleArchive::kRootKey);
  ASSERT_TRUE(array);
  ASSERT_EQ(array->size(), 5u);
  EXPECT_EQ((*array)[2], older_);
  EXPECT_EQ((*array)[3].find("velmorUserName")->stringValue(), "a3");
  const auto items = ScheduleArchive::items(*ScheduleArchive::read(archive_));
  // The edit had set b1 to kInProgress, and the stored job still has its first status.
  EXPECT_EQ(items[0].status(), VelmorScheduleItem::kScheduled);
  EXPECT_EQ(items[1].frequency(), VelmorScheduleItem::kMonthly);
  EXPECT_EQ(items[1].selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 3}));
  // The same request again finds the items changed: it is asked for anew.
  EXPECT_EQ(send(request, why), ScheduleChangeRequest::Applied::changedMeanwhile);
}

TEST_F(ScheduleChangeRequestTest, AChangeReadBeforeTheDaemonMovedTheSendersJobIsNotMadeOverIt) {
  // The request is built on a1 as it stands now. The update below then changes a1 in the archive,
  // so the state the request expects is no longer there.
  const auto request = edited([](Entries& entries) { entries[1].item->setEmailids("alice@example.com"); });
  // The daemon starts a1 meanwhile; another user's change would not matter.
  ASSERT_TRUE(ScheduleArchive::update(archive_, [](Entries& entries) {
    entries[1].item->setStatus(VelmorScheduleItem::kInProgress);
    entries[0].item->setFrequency(VelmorScheduleItem::kHourly);
  }));
  // Taken after the daemon's own update, so the comparison below shows that the late request wrote
  // nothing.
  const std::string before = testsupport::TempDir::read(archive_);
  std::string why;
  EXPECT_EQ(send(request, why), ScheduleChangeRequest::Applied::changedMeanwhile);
  EXPECT_EQ(testsupport::TempDir::read(archive_), before);
  // Bob's change alone is no reason to ask again.
  const auto own = edited([](Entries& entries) { entries[1].item->setEmailids("alice@example.com"); });
  ASSERT_TRUE(ScheduleArchive::update(archive_, [](Entries& entries) { entries[4].item->setStatus(2); }));
  EXPECT_EQ(send(own, why), ScheduleChangeRequest::Applied::saved) << why;
}

TEST_F(ScheduleChangeRequestTest, AnItemOfAnotherUserOrNoScheduledJobAtAllIsRefused) {
  struct Case {
    const char* what;
    std::function<void(ScheduleChangeRequest&)> spoil;
  };
  const std::vector<Case> cases = {
      {"a job of bob's profile",
       [](ScheduleChangeRequest& r) {
         r.items.push_back(platform::PlistValue(job("bob", "b3", 6).toArchive()));
         r.places.push_back(0);
       }},
      {"a label naming bob",
       [](ScheduleChangeRequest& r) {
         // The profile is alice's and only the label ends in bob, so a check of the profile name
         // alone would let this item through.
         VelmorScheduleItem item = job("alice", "a3", 6);
         item.setUsername("a3: bob");
         r.items.push_back(platform::PlistValue(item.toArchive()));
         r.places.push_back(0);
       }},
      {"no scheduled job",
       [this](ScheduleChangeRequest& r) {
         r.items.push_back(older_);
         r.places.push_back(0);
       }},
  };
  const std::string before = testsupport::TempDir::read(archive_);
  for (const Case& c : cases) {
    // Starts from a request that changes nothing. Each case adds one item together with its place,
    // because a request whose places do not match its items is not even read, and the refusal
    // would then say nothing about the item.
    ScheduleChangeRequest request = edited([](Entries&) {});
    c.spoil(request);
    std::string why;
    EXPECT_EQ(send(request, why), ScheduleChangeRequest::Applied::refused) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(testsupport::TempDir::read(archive_), before) << c.what;
  }
  // More jobs than a user may keep are not read, and not made either.
  ScheduleChangeRequest many = edited([](Entries& entries) {
    // Alice's two jobs from the fixture come on top, so her list ends up at kMaxItems + 2.
    for (std::size_t i = 0; i < ScheduleChangeRequest::kMaxItems; ++i)
      entries.push_back(ScheduleArchive::Entry::of(job("alice", "many", 7)));
  });
  std::string why;
  // Called directly instead of through send(), which reports an unreadable message as a test
  // failure.
  EXPECT_FALSE(ScheduleChangeRequest::fromData(many.message()["data"], why));
  Entries entries = *ScheduleArchive::read(archive_);
  EXPECT_EQ(many.applyTo(entries, why), ScheduleChangeRequest::Applied::refused);
}

TEST_F(ScheduleChangeRequestTest, WhatIsNoRequestIsNotRead) {
  // A readable message from which the cases are made. Apart from the first, each of them spoils
  // one key in a copy. The last check reads it unspoiled, which shows that the failures come from
  // the spoiled key and not from the starting point.
  const Json good = edited([](Entries& e) { e[1].item->setStatus(2); }).message()["data"];
  auto with = [&](const char* key, Json value) {
    Json data = good;
    data[key] = std::move(value);
    return data;
  };
  auto without = [&](const char* key) {
    Json data = good;
    data.erase(key);
    return data;
  };
  // The overlong text is one byte past kMaxListBytes. The deeply nested one opens 100,000 brackets
  // before it closes any, and has to end as an unread request with a reason, not in exhausted
  // stack space.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"no dictionary", Json::array({1})},
      {"no id", without("requestId")},
      {"a negative id", with("requestId", -1)},
      {"a text id", with("requestId", "7")},
      {"no profile", without("profileName")},
      {"an empty profile", with("profileName", "")},
      {"items no text", with("items", Json::array())},
      {"items no property list", with("items", "<plist><array><dict>")},
      {"items a dictionary", with("items", platform::PropertyList::toXml(platform::PlistDict{}))},
      {"items too long", with("items", std::string(ScheduleChangeRequest::kMaxListBytes + 1, ' '))},
      {"items nested too deep", with("items", std::string(100'000, '[') + std::string(100'000, ']'))},
      {"no expected list", without("expected")},
      {"no places", without("places")},
      {"a place too few", with("places", Json::array())},
      {"a place that is no count", with("places", Json::array({-1, 0}))},
  };
  for (const auto& [what, data] : cases) {
    std::string why;
    EXPECT_FALSE(ScheduleChangeRequest::fromData(data, why)) << what;
    EXPECT_FALSE(why.empty()) << what;
  }
  std::string why;
  EXPECT_TRUE(ScheduleChangeRequest::fromData(good, why)) << why;
}

// The program's side against the daemon's stand-in, which answers within the send.
class ScheduleChangeClientTest : public ScheduleChangeRequestTest {
 protected:
  ScheduleChangeClient client(std::function<bool(const Json&)> send) {
    return ScheduleChangeClient({archive_, "alice", std::move(send), waitWhile_, 100ms});
  }
  // Takes the pointer by reference because a client needs its send function at construction, when
  // its own address is not yet known. The test sets the pointer afterwards, before the first
  // change, and the function looks at it only when a message is sent. The variable has to live as
  // long as the function is used.
  std::function<bool(const Json&)> toStandIn(ScheduleChangeClient*& to) {
    return [this, &to](const Json& message) {
      if (const auto answer = daemon_.answer(message)) to->answered(*answer);
      return true;
    };
  }

  testsupport::ScheduleChangeStandIn daemon_{archive_, "alice"};
  // Loops until done() holds and has no limit of its own. When no answer comes, done() has to turn
  // true by itself, otherwise the test would hang; the short limit given to the client keeps that
  // case quick.
  std::function<void(const std::function<bool()>&)> waitWhile_ = [](const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(5ms);
  };
};

TEST_F(ScheduleChangeClientTest, AnEditIsMadeAgainOnWhatTheDaemonChangedMeanwhile) {
  ScheduleChangeClient* to = nullptr;
  ScheduleChangeClient changes = client(toStandIn(to));
  to = &changes;
  // The daemon moves a1 on while the first request travels.
  daemon_.changedAnswers = 1;
  daemon_.beforeApply = [this] {
    daemon_.beforeApply = nullptr;
    ASSERT_TRUE(ScheduleArchive::update(archive_, [](Entries& e) { e[1].item->setStatus(3); }));
  };
  int edits = 0;
  const auto outcome = changes.change([&](Entries& entries) {
    // Runs twice: on the entries as first read, and on those read again after the "changed
    // meanwhile" answer. An edit passed to change() must therefore bear being repeated on a fresh
    // list and should not rely on what it did before.
    ++edits;
    entries[1].item->setEmailids("alice@example.com");
    return true;
  });
  ASSERT_TRUE(outcome.saved()) << outcome.reason;
  EXPECT_EQ(edits, 2);
  // One item with both changes shows that the second run started from the daemon's version.
  // Sending the result of the first run again would have put the old status back.
  const auto items = ScheduleArchive::items(*ScheduleArchive::read(archive_));
  EXPECT_EQ(items[1].status(), 3u) << "the daemon's change stays";
  EXPECT_EQ(items[1].emailids(), "alice@example.com");
  // An edit that leaves Alice's jobs as they are asks the daemon nothing; one of Bob's job says it is not
  // made.
  const auto asked = daemon_.requests.size();
  EXPECT_TRUE(changes.change([](Entries& e) { return e[1].item->setEmailids("alice@example.com"), true; }).saved());
  const auto bobs = changes.change([](Entries& e) { return e[0].item->setStatus(2), true; });
  EXPECT_EQ(bobs.reason, ScheduleChangeClient::kNotOwn);
  // An edit that returns false ends as unchanged, while one that returns true without altering
  // anything counts as saved.
  EXPECT_EQ(changes.change([](Entries&) { return false; }).kind, ScheduleChangeClient::Outcome::Kind::unchanged);
  EXPECT_EQ(daemon_.requests.size(), asked);
}

TEST_F(ScheduleChangeClientTest, AChangeThatWasNotMadeSaysWhy) {
  ScheduleChangeClient* to = nullptr;
  const auto edit = [](Entries& entries) {
    entries[1].item->setStatus(2);
    return true;
  };
  // No link, no answer, an answer that is always "changed meanwhile", a refusal with its reason.
  EXPECT_EQ(client([](const Json&) { return false; }).change(edit).reason, ScheduleChangeClient::kNotConnected);
  // The send succeeds but nothing calls answered(), so only the time limit ends the wait.
  EXPECT_EQ(client([](const Json&) { return true; }).change(edit).reason, ScheduleChangeClient::kNoAnswer);
  ScheduleChangeClient changes = client(toStandIn(to));
  to = &changes;
  daemon_.changedAnswers = 10;
  EXPECT_EQ(changes.change(edit).reason, ScheduleChangeClient::kChangedElsewhere);
  EXPECT_EQ(daemon_.requests.size(), 3u);
  daemon_.changedAnswers = 0;
  ScheduleChangeClient asBob({archive_, "bob", toStandIn(to), waitWhile_, 100ms});
  // Both clients' send functions look at the same variable. Left as it was, it would hand the
  // answer to the earlier client, and this one would wait in vain.
  to = &asBob;
  const auto refused = asBob.change([](Entries& e) { return e[0].item->setStatus(2), true; });
  EXPECT_TRUE(refused.failed());
  EXPECT_EQ(refused.reason, "The scheduled jobs of another user cannot be changed.");
  EXPECT_EQ(accounts(archive_), (std::vector<std::string>{"b1", "a1", "a2", "b2"}));
}

}  // namespace
}  // namespace velmor
