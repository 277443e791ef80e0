// What the coordinator tells the rest of the daemon about an account's running operations, each answer for
// the profile the operation runs for and for another.
#include <gtest/gtest.h>

#include "tests/support/CoordinatorTestRig.h"

namespace velmor::daemon {
namespace {

using testsupport::CoordinatorTestRig;
using Json = nlohmann::json;

// Vary one argument of a query at a time, so a wrong answer points at the slot, the profile or the
// type as the part that was mismatched.
TEST(CoordinatorQueriesTest, AnswerForTheRunningProfileAndNotForAnother) {
  CoordinatorTestRig rig;
  // The arguments are operation type, detailed type, start type and, when given, the account. This
  // one reads back below as detailedType 1 and startType 1 under "acct".
  const auto backup = rig.start(rig.request(0, 1, 1));
  const auto restore = rig.start(rig.request(2, 3, 0));
  const auto otherBackup = rig.start(rig.request(1, 8, 0, "acct2"));
  ASSERT_TRUE(backup && restore && otherBackup);
  const std::string me = rig.profile(), other = "someoneelse";
  auto& c = rig.coordinator();

  // By slot: a local backup query sees the online backup, both share the backup slot.
  EXPECT_EQ(c.getOperationControllerForUser("acct", 0), backup);
  EXPECT_EQ(c.getOperationControllerForUser("acct", 1), backup);
  // The restore was started with type 2 but is found by type 3, since the two restore types share
  // a slot as the two backup types do.
  EXPECT_EQ(c.getOperationControllerForUser("acct", 3), restore);
  EXPECT_EQ(c.getOperationControllerForUser("nobodys", 0), nullptr);
  EXPECT_TRUE(c.doesOperationExistForUser("acct", 1));
  EXPECT_FALSE(c.doesOperationExistForUser("nobodys", 2));

  // By profile.
  EXPECT_TRUE(c.doesOperationExistForUser("acct", 0, me));
  EXPECT_FALSE(c.doesOperationExistForUser("acct", 0, other));
  EXPECT_TRUE(c.doesOperationExistForUser("acct", 2, me));
  EXPECT_FALSE(c.doesOperationExistForUser("acct", 3, other));
  // Asked by local backup type 0, the answer still carries detailed type 1, taken from the
  // operation that holds the slot and not from the query.
  EXPECT_EQ(c.currentOperationDetailsForUser("acct", 0, me),
            std::optional<Json>(Json{{"operationDetailedType", 1}}));
  EXPECT_EQ(c.currentOperationDetailsForUser("acct", 0, other), std::nullopt);
  EXPECT_EQ(c.currentOperationDetailsForUser("acct", 2, me),
            std::optional<Json>(Json{{"operationDetailedType", 3}}));
  EXPECT_EQ(c.getBackupOpControllerForUser("acct", me), backup);
  EXPECT_EQ(c.getBackupOpControllerForUser("acct", other), nullptr);
  EXPECT_EQ(c.getBackupOpControllerForUser("acct2", me), otherBackup);

  // By operation type: an online backup is not a local one.
  EXPECT_TRUE(c.isOperationRunning("acct", 0));
  // This is where the lookup differs from the slot queries above: type 1 finds the backup of
  // "acct" there, but here the running type must match exactly.
  EXPECT_FALSE(c.isOperationRunning("acct", 1));
  EXPECT_TRUE(c.isOperationRunning("acct2", 1));
  EXPECT_FALSE(c.isOperationRunning("acct2", 0));
  EXPECT_TRUE(c.isOperationRunning("acct", 2));
  EXPECT_FALSE(c.isOperationRunning("acct", 3));

  EXPECT_EQ(c.getDetailsOfOngoingOperationForUser("acct", 0),
            (Json{{"profile", me}, {"startType", 1}, {"detailedType", 1}}));
  EXPECT_EQ(c.getDetailsOfOngoingOperationForUser("acct", 2),
            (Json{{"profile", me}, {"startType", 0}, {"detailedType", 3}}));
  // Only a backup runs for "acct2", so its restore slot gives an empty object and not null.
  EXPECT_EQ(c.getDetailsOfOngoingOperationForUser("acct2", 2), Json::object());

  using List = std::vector<std::shared_ptr<CoreOperationController>>;
  EXPECT_EQ(c.getAllBackupOperationController(), (List{backup, otherBackup}));
  // Vector equality also fixes the order: the operations of "acct" come before that of "acct2".
  EXPECT_EQ(c.getAllOperationController(), (List{backup, restore, otherBackup}));
}

TEST(CoordinatorQueriesTest, ASlotBeingStartedAnswersNoControllerUntilItHasOne) {
  CoordinatorTestRig rig;
  // The start goes ahead but yields no controller, so the queries must cope with a slot that has
  // nothing to ask for details.
  rig.factory().setMakesControllers(false);
  rig.start(rig.request(0, 0));
  EXPECT_FALSE(rig.coordinator().doesOperationExistForUser("acct", 0));
  EXPECT_EQ(rig.coordinator().getDetailsOfOngoingOperationForUser("acct", 0), Json::object());
}

}  // namespace
}  // namespace velmor::daemon
