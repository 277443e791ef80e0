// What a start must be before it takes a slot or waits for one: plain names of a local profile, numbers that
// name an operation, a known account type and the profile's own login details of the account. A refused
// request leaves no slot, no parked request and no CurrentJobs entry, by whichever way it came.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "daemon/engine/OperationAdmission.h"
#include "tests/support/CoordinatorTestRig.h"

namespace velmor::daemon {
namespace {

using testsupport::CoordinatorTestRig;
using Json = nlohmann::json;

constexpr uid_t kNobody = 65534;

struct BadRequest {
  const char* what;
  const char* reason;
  // Changes a valid online-backup request (and may change the rig) into the bad one.
  std::function<void(Json&, CoordinatorTestRig&)> make;
  // A start of an unknown start type is no start at all: nothing is traced for it.
  bool unknownStartType = false;
};

std::vector<BadRequest> badRequests() {
  auto set = [](const char* key, Json value) {
    return [key, value](Json& r, CoordinatorTestRig&) { r[key] = value; };
  };
  std::vector<BadRequest> rows = {
      {"operation type 4", "the operation type is not known", set("operationType", 4)},
      {"operation type -1", "the operation type is not known", set("operationType", -1)},
      {"operation type past 32 bits", "the operation type is not known", set("operationType", 4294967296LL)},
      {"detailed type 12", "the detailed type does not belong", set("operationDetailedType", 12)},
      {"detailed type 9", "the detailed type does not belong",
       [](Json& r, CoordinatorTestRig&) {
         r["operationType"] = 1;
         r["operationDetailedType"] = 9;
       }},
      {"local backup with detailed type 0", "the detailed type does not belong", set("operationType", 1)},
      {"online backup with detailed type 8", "the detailed type does not belong",
       set("operationDetailedType", 8)},
      {"local restore with detailed type 2", "the detailed type does not belong",
       [](Json& r, CoordinatorTestRig&) {
         r["operationType"] = 3;
         r["operationDetailedType"] = 2;
       }},
      {"start type 4", "the start type is not known", set("operationStartType", 4), true},
      {"start type -1", "the start type is not known", set("operationStartType", -1), true},
      {"server type 4", "the server type is not known", set("serverType", 4)},
      {"dedup protection of a restore", "continuous protection starts only backups",
       [](Json& r, CoordinatorTestRig&) {
         r["operationType"] = 2;
         r["operationDetailedType"] = 2;
         r["operationStartType"] = 3;
       }},
      {"account name ../x", "the account name is not valid", set("userName", "../x")},
      {"no account name", "the account name is not valid",
       [](Json& r, CoordinatorTestRig&) { r.erase("userName"); }},
      {"account name not a text", "the account name is not valid", set("userName", 7)},
      {"profile name a/b", "the profile name is not valid", set("profileName", "a/b")},
      {"no profile name", "the profile name is not valid",
       [](Json& r, CoordinatorTestRig&) { r.erase("profileName"); }},
      {"profile no local user", "the profile is no local user", set("profileName", "no-such-user-of-velmor")},
      {"account type not known yet", "the account type is not known yet",
       [](Json&, CoordinatorTestRig& rig) { rig.services().setTypeOfUser("acct", -1); }},
      {"no login details", "the profile has no login details for the account",
       [](Json&, CoordinatorTestRig& rig) {
         std::filesystem::remove(rig.loginDetailsPath("acct", rig.profile()));
       }},
      {"login details that are a link", "the profile has no login details for the account",
       [](Json& r, CoordinatorTestRig& rig) {
         r["userName"] = "linked";
         rig.services().setTypeOfUser("linked", 0);
         const std::string link = rig.loginDetailsPath("linked", rig.profile());
         std::filesystem::create_directories(std::filesystem::path(link).parent_path());
         std::filesystem::create_symlink(rig.loginDetailsPath("acct", rig.profile()), link);
       }},
      {"login details that are a folder", "the profile has no login details for the account",
       [](Json& r, CoordinatorTestRig& rig) {
         r["userName"] = "folder";
         rig.services().setTypeOfUser("folder", 0);
         std::filesystem::create_directories(rig.loginDetailsPath("folder", rig.profile()));
       }},
  };
  // Only root can hand a file to someone else.
  if (::geteuid() == 0) {
    rows.push_back({"login details of another user", "the profile has no login details for the account",
                    [](Json&, CoordinatorTestRig& rig) {
                      ::chown(rig.loginDetailsPath("acct", rig.profile()).c_str(), kNobody, kNobody);
                    }});
  }
  return rows;
}

TEST(OperationAdmissionTest, BadStartsAreRefusedByEveryWayInAndLeaveNothingBehind) {
  enum Way { Start, Restart, DedupProtection, Parking };
  for (const auto& bad : badRequests()) {
    for (const Way way : {Start, Restart, DedupProtection, Parking}) {
      SCOPED_TRACE(testing::Message() << bad.what << ", way " << way);
      CoordinatorTestRig rig;
      // A restart behind the account's running backup would be parked.
      std::shared_ptr<testsupport::FakeCoreOperationController> running;
      if (way == Parking) {
        running = rig.start(rig.request(0, 0));
        ASSERT_TRUE(running);
      }
      Json json = rig.request(0, 0, way == DedupProtection ? 3 : 0).json();
      bad.make(json, rig);
      const CoreOperationRequest request(json);
      rig.trace().clear();
      const std::size_t made = rig.factory().made().size();

      if (way == Start || way == DedupProtection)
        rig.coordinator().startCoreOperationWithDetails(request, request.operationStartType());
      else
        rig.coordinator().startOperationOncePreviousCancelledOperationCompletesWithDetails(request);

      EXPECT_EQ(rig.factory().made().size(), made);
      if (bad.unknownStartType && (way == Start || way == DedupProtection)) {
        EXPECT_TRUE(rig.trace().lines().empty()) << rig.trace().text();
      } else {
        EXPECT_TRUE(rig.trace().has("Cannot start operation with details : ")) << rig.trace().text();
        EXPECT_TRUE(rig.trace().has(std::string(", as ") + bad.reason)) << rig.trace().text();
      }
      for (const std::string account : {"acct", "linked", "folder", "../x", ""}) {
        EXPECT_FALSE(rig.coordinator().pendingOperationForUser(account, "Backup"));
        EXPECT_FALSE(rig.coordinator().pendingOperationForUser(account, "Restore"));
      }
      if (running) {
        EXPECT_EQ(rig.coordinator().getAllOperationController().size(), 1u);
        EXPECT_EQ(rig.jobs().at("acct").asArray()->size(), 1u);
      } else {
        EXPECT_TRUE(rig.coordinator().getAllOperationController().empty());
        EXPECT_FALSE(rig.jobsFileExists());
      }
    }
  }
}

TEST(OperationAdmissionTest, EachOperationTypeTakesOnlyItsOwnDetailedTypes) {
  const std::vector<std::int64_t> own[] = {{0, 1}, {8}, {2, 3, 4, 5, 6, 7}, {6, 7, 10, 11}};
  for (std::int64_t type = -1; type <= 4; ++type) {
    for (std::int64_t detailed = -1; detailed <= 12; ++detailed) {
      const bool expected = type >= 0 && type <= 3 &&
                            std::find(own[type].begin(), own[type].end(), detailed) != own[type].end();
      EXPECT_EQ(OperationAdmission::detailedTypeBelongsTo(type, detailed), expected)
          << type << "/" << detailed;
    }
  }
}

TEST(OperationAdmissionTest, GoodStartsOfEveryKindPass) {
  CoordinatorTestRig rig;
  const std::tuple<int, int, int, int> good[] = {{0, 0, 0, 0}, {0, 1, 1, 1},  {1, 8, 2, 3}, {2, 5, 0, 0},
                                                 {2, 7, 1, 1}, {3, 11, 0, 3}, {0, 0, 3, 2}, {1, 8, 3, 0}};
  for (const auto& [type, detailed, start, server] : good) {
    Json json = rig.request(type, detailed, start).json();
    json["serverType"] = server;
    EXPECT_EQ(OperationAdmission::refusalReason(CoreOperationRequest(json)), std::nullopt) << json.dump();
  }
  // Login details written by root count as the profile's own.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(rig.loginDetailsPath("acct", rig.profile()).c_str(), 0, 0), 0);
    EXPECT_EQ(OperationAdmission::refusalReason(rig.request(0, 0)), std::nullopt);
  }
}

}  // namespace
}  // namespace velmor::daemon
