// The sign-in's pure rules: the account record of the two sign-in records, the quota label and bar of the
// sign-in's figures, the signed-in names list by whole lines, the login button's tool tip.
#include <gtest/gtest.h>

#include "app/shell/AccountRecord.h"
#include "app/shell/PostLoginSetup.h"
#include "common/foundation/DKUtilityFormats.h"

namespace {

using platform::PlistDict;
using velmor::app::AccountRecord;
using velmor::app::PostLoginSetup;

// Each row gives setUserData the two records in that order, the sign-in details first and the
// account second, and states the key and the three rights expected from them. The account's
// "IsZTS" is true in every row, so the storage-service rules apply throughout.
TEST(AccountRecord, StorageServiceAccountsTakeTheirKeyRightsAndParentFromTheRecords) {
  struct Case {
    const char* name;
    PlistDict details;
    PlistDict account;
    std::string privateKey;
    bool unlimited;
    bool superAccount;
    bool subAccount;
  };
  const PlistDict base = {{"VelmorUsername", "ann"}};
  // Takes the first dictionary by value, so base stays as it is for the other rows. A key in the
  // second dictionary replaces the same key in the copy.
  auto with = [](PlistDict dict, PlistDict more) {
    for (auto& [k, v] : more) dict[k] = v;
    return dict;
  };
  // Unlimited access is lost only by the row that is both read-only and on the "Unlimited" plan;
  // read-only on "Personal" keeps it. A super account comes from a "ParentAccount" entry, or from
  // "Plan" being "Unpaid" together with a "planspecial" that is not empty. Without a "pvtkey" in
  // the details the key is the literal text "pvtkey".
  const Case cases[] = {
      {"no key", base, {{"IsZTS", true}}, "pvtkey", true, false, false},
      {"own key", with(base, {{"pvtkey", "k1"}}), {{"IsZTS", true}}, "k1", true, false, false},
      {"read-only unlimited",
       base,
       {{"IsZTS", true}, {"AccessType", "ReadOnly"}, {"AccountPlanType", "Unlimited"}},
       "pvtkey",
       false,
       false,
       false},
      {"read-only other plan",
       base,
       {{"IsZTS", true}, {"AccessType", "ReadOnly"}, {"AccountPlanType", "Personal"}},
       "pvtkey",
       true,
       false,
       false},
      {"sub-account", base, {{"IsZTS", true}, {"SubAccount", "true"}}, "pvtkey", true, false, true},
      {"parent", with(base, {{"ParentAccount", "p"}}), {{"IsZTS", true}}, "pvtkey", true, true, false},
      {"unpaid with special plan",
       with(base, {{"planspecial", "x"}}),
       {{"IsZTS", true}, {"Plan", "Unpaid"}},
       "pvtkey",
       true,
       true,
       false},
      {"unpaid, empty special plan",
       with(base, {{"planspecial", ""}}),
       {{"IsZTS", true}, {"Plan", "Unpaid"}},
       "pvtkey",
       true,
       false,
       false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure's output, since the expectations below are the same lines for
    // every row.
    SCOPED_TRACE(c.name);
    const AccountRecord user = AccountRecord::setUserData(c.details, c.account);
    EXPECT_TRUE(user.isZTS);
    EXPECT_EQ(user.UserName, "ann");
    EXPECT_EQ(user.PrivateKey, c.privateKey);
    EXPECT_EQ(user.hasUnlimitedAccess, c.unlimited);
    EXPECT_EQ(user.isSuperAccount, c.superAccount);
    EXPECT_EQ(user.isSubAccount, c.subAccount);
  }
  // "IsZTS" present but false: the older account's names and rights.
  const AccountRecord older =
      AccountRecord::setUserData({{"DunmeerUserName", "old"}, {"VelmorUsername", "new"}}, {{"IsZTS", false}});
  // Both user names are in the details, so getting "old" shows that the value of "IsZTS" picks the
  // name, not its mere presence.
  EXPECT_FALSE(older.isZTS);
  EXPECT_EQ(older.UserName, "old");
  EXPECT_EQ(older.userType(), 2);
  // "SubAccount" wins over the plan type when both are there.
  EXPECT_EQ(AccountRecord::accountKind({{"SubAccount", "true"}, {"AccountPlanType", "Unlimited"}}),
            "SubAccount");
  EXPECT_EQ(AccountRecord::accountKind({{"AccountPlanType", "MobileOnly"}}), "MobileOnly");
  // "Personal" is no kind of its own: the answer is an empty string.
  EXPECT_EQ(AccountRecord::accountKind({{"AccountPlanType", "Personal"}}), "");
}

// The computer's folder on the server: the account's multiple-computer entry names it, else the machine.
TEST(AccountRecord, TheComputersFolderIsTheAccountsEntryElseTheMachine) {
  // ann's entry has a folder name, bob's has an empty one and carl has no entry. An empty name
  // counts as none, so bob and carl both fall back to the machine's name.
  const PlistDict state{{"ann", platform::PlistValue(PlistDict{{"MultipleMacFolderName", "desk"}})},
                        {"bob", platform::PlistValue(PlistDict{{"MultipleMacFolderName", ""}})}};
  // The leading slash is added by mpcName; neither the entry nor the machine's name carries it.
  EXPECT_EQ(AccountRecord::mpcName(state, "ann", "laptop"), "/desk");
  EXPECT_EQ(AccountRecord::mpcName(state, "bob", "laptop"), "/laptop");
  EXPECT_EQ(AccountRecord::mpcName(state, "carl", "laptop"), "/laptop");
  // A missing state dictionary is allowed and gives the machine's folder too.
  EXPECT_EQ(AccountRecord::mpcName(std::nullopt, "ann", "laptop"), "/laptop");
}

// The label and the bar are decided together. A plan with a limit gets "used of total" and a
// percentage; an unlimited plan or a sub-account gets the used space alone and no bar, even though
// a total was sent.
TEST(PostLoginSetup, TheQuotaLabelAndBarFollowTheAccountAndItsPlan) {
  using velmor::DKUtility::quotaUsedFormatedSizeAsString;
  const double gib = 1024.0 * 1024 * 1024;
  // The expected texts come from the program's own formatter, so a change in how sizes are written
  // does not break these rows. What is tested is the wording around the sizes.
  const std::string used = quotaUsedFormatedSizeAsString(static_cast<std::uint64_t>(gib / 4));
  const std::string total = quotaUsedFormatedSizeAsString(static_cast<std::uint64_t>(gib));
  struct Case {
    const char* name;
    bool storageService;
    PlistDict account;
    double quota;
    double usedBytes;
    std::string label;
    // No value means that no bar is shown, which differs from 0, an empty bar.
    std::optional<double> bar;
  };
  // A quarter of one GiB gives 25. The older account's total is gib / 1024 = 1048576 kilobytes,
  // which times 1024 is one GiB again, while its used size is already in bytes, so the result is
  // also 25. With nothing used the label changes as well: the total alone for an ordinary plan, a
  // waiting text for an unlimited one.
  const Case cases[] = {
      {"ordinary plan", true, {}, gib, gib / 4, used + " of " + total + " used", 25},
      {"unlimited plan",
       true,
       {{"AccountPlanType", "Unlimited"}},
       gib,
       gib / 4,
       "Used space: " + used,
       std::nullopt},
      {"sub-account", true, {{"SubAccount", "true"}}, gib, gib / 4, "Used space: " + used, std::nullopt},
      {"nothing used, ordinary", true, {}, gib, 0, "Quota : " + total, 0},
      {"nothing used, unlimited",
       true,
       {{"AccountPlanType", "Unlimited"}},
       gib,
       0,
       "Calculating Quota...",
       std::nullopt},
      // Older accounts give their total in kilobytes.
      {"older account", false, {}, gib / 1024, gib / 4, used + " of " + total + " used", 25},
      // A total of 0 shows an empty bar.
      {"no total", true, {}, 0, gib / 4, used + " of " + quotaUsedFormatedSizeAsString(0) + " used", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRecord account;
    account.isZTS = c.storageService;
    const auto quota = PostLoginSetup::quotaFromSignIn(
        account, {{"VelmorQuota", c.quota}, {"VelmorQuotaUsed", c.usedBytes}}, c.account);
    EXPECT_EQ(quota.label, c.label);
    // Compared without a tolerance: the sizes are powers of two, so the quarter is exact in a
    // double.
    EXPECT_EQ(quota.bar, c.bar);
  }
  // The quota state gets the sizes in megabytes; without a used size, in the older accounts' form.
  AccountRecord storage;
  storage.isZTS = true;
  auto quota =
      PostLoginSetup::quotaFromSignIn(storage, {{"VelmorQuota", gib}, {"VelmorQuotaUsed", gib / 4}}, {});
  // 1073741824 bytes divided by 1048576 are 1024 megabytes, and a quarter of that is 256. The
  // state holds them as text with six decimals.
  EXPECT_EQ(quota.sizes, (PlistDict{{"TOTALQUOTASIZE", "1024.000000"}, {"USEDQUOTASIZE", "256.000000"}}));
  EXPECT_FALSE(quota.forRsync);
  quota = PostLoginSetup::quotaFromSignIn(AccountRecord{}, {{"VelmorQuota", 2048.0}}, {});
  // 2048 is read as kilobytes, hence 2 megabytes. The absent used size is written as zero instead
  // of being left out.
  EXPECT_EQ(quota.sizes, (PlistDict{{"TOTALQUOTASIZE", "2.000000"}, {"USEDQUOTASIZE", "0.000000"}}));
  EXPECT_TRUE(quota.forRsync);
}

// "joanna" contains "ann", so a plain substring search would wrongly take ann as listed already. A
// name found on a line of its own, last or in the middle, leaves the list and its order unchanged.
TEST(PostLoginSetup, TheNamesListComparesWholeLinesAndTheToolTipStartsAt28Characters) {
  EXPECT_EQ(PostLoginSetup::namesListWith("", "ann"), "ann");
  EXPECT_EQ(PostLoginSetup::namesListWith("joanna", "ann"), "joanna\nann");
  EXPECT_EQ(PostLoginSetup::namesListWith("joanna\nann", "ann"), "joanna\nann");
  EXPECT_EQ(PostLoginSetup::namesListWith("bob\nann\ncarl", "ann"), "bob\nann\ncarl");

  // The two lengths sit on either side of the limit.
  const std::string name27(27, 'a');
  const std::string name28(28, 'a');
  // The pair is the button's text and its tool tip. The text is the full name in both cases; only
  // the tool tip changes, from empty at 27 characters to the name at 28.
  EXPECT_EQ(PostLoginSetup::loginButtonTexts(name27), std::make_pair(name27, std::string()));
  EXPECT_EQ(PostLoginSetup::loginButtonTexts(name28), std::make_pair(name28, name28));
}

}  // namespace
