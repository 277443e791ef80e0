/*
 * Turns status details in JSON into a plan of texts, counts and flags, and checks that plan before
 * a widget is involved. Most tests build details with account(), wrap them with inputs() and read
 * what StatusWindowPlan::make returns, so a test spells out just what differs from an account at
 * 89 percent. The DesktopStatusDetails test covers the source of such details: quota and plan
 * facts read from files in a temporary directory. The last test hands plans to a real
 * DesktopStatusWindow, which needs a QApplication, and saves a screenshot of each state.
 */
#include "monitor/display/StatusWindowPlan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>

#include "common/foundation/QuotaCache.h"
#include "common/foundation/ScheduleDates.h"
#include "common/widgets/LocaleTimes.h"
#include "monitor/display/DesktopStatusDetails.h"
#include "monitor/display/DesktopStatusWindow.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using nlohmann::json;
using velmor::monitor::DesktopStatusDetails;
using velmor::monitor::DesktopStatusWindow;
using velmor::monitor::StatusWindowPlan;
using QuotaForm = StatusWindowPlan::QuotaForm;

// The defaults describe a storage account with saved login details and schedules switched on
// ("1"), so a test changes one field to reach its case. fromMenu true is the window the user
// opens; false is the notice that follows a job, and job results are planned for that one alone.
// Details come in by value, so a test can go on changing its own object between plans.
StatusWindowPlan::Inputs inputs(json details, bool fromMenu = true) {
  StatusWindowPlan::Inputs in;
  in.details = std::move(details);
  in.fromMenu = fromMenu;
  in.storageServiceAccount = true;
  in.loginDetailsExist = true;
  in.schedulesState = "1";
  in.accountWebHost = "www.velmor.example";
  return in;
}

// The percentage is a field of its own and is not worked out from the two sizes: 4.5 of 5 GB would
// be 90, but "89" is given and the plan goes by that. It sits one below the 90 at which the quota
// text changes to used up, so a case needs to replace only this value to cross the limit.
json account() {
  return {{"Username", "ann@example.com"}, {"UsedQuota", "4.5 GB"}, {"TotalQuota", "5 GB"}, {"PercentageQuota", "89"}};
}

// The line counts fit rows of 70 characters, rounded up: 70 characters fill one row, 141 are one
// more than two rows and take a third, and an empty text takes none.
TEST(StatusWindowPlan, TheLinesOfATextAndTheNextJobBoxOfAnErrorMessage) {
  EXPECT_EQ(StatusWindowPlan::calculateTotalLinesFromText(""), 0);
  EXPECT_EQ(StatusWindowPlan::calculateTotalLinesFromText(std::string(141, 'x')), 3);
  EXPECT_EQ(StatusWindowPlan::calculateTotalLinesFromText(std::string(70, 'x')), 1);
  // Three lines of ten characters and an empty one: 4 x 18 + 15.
  auto details = account();
  details["ErrorMessage"] = "0123456789\n0123456789\n0123456789\n";
  const auto plan = StatusWindowPlan::make(inputs(details, false));
  EXPECT_EQ(plan.nextJobLines, 4);
  EXPECT_EQ(plan.nextJobBoxHeight, 87);
  EXPECT_FALSE(plan.jobResultShown);
  EXPECT_EQ(plan.nextJobLine, "0123456789\n0123456789\n0123456789\n");
}

// ShouldForceHide silences the notice after a job, but a user who opens the window from the menu
// still gets it. The last check has a used quota and no user name, total or percentage: such
// details give no window even from the menu.
TEST(StatusWindowPlan, WhenTheWindowShowsAtAll) {
  auto details = account();
  details["ShouldForceHide"] = "YES";
  EXPECT_FALSE(StatusWindowPlan::make(inputs(details, false)).shown);
  EXPECT_TRUE(StatusWindowPlan::make(inputs(details, true)).shown);
  EXPECT_FALSE(StatusWindowPlan::make(inputs(json{{"UsedQuota", "1 GB"}}, true)).shown);
}

TEST(StatusWindowPlan, TheNextJobLineTheUpgradeTextsAndTheQuotaForm) {
  // One row of the table. The extra keys are laid over account(), while schedulesState and
  // cancelled go to fields of Inputs that are outside the JSON. The what text is printed when a
  // row fails.
  struct Case {
    const char* what;
    json extra;
    std::string schedulesState;
    bool cancelled;
    std::string nextJob;
    bool upgrade;
    std::string quotaPercent;
  };
  // The rows also fix which fact wins. The cancelled account is at 95 percent and still gets the
  // "only protected" text, so cancellation goes before the used-up text as well as before the
  // upgrade box. An error message or a status message takes the place of the next job's line, and
  // a personal account gets no upgrade box although nothing else about it is unusual.
  const Case cases[] = {
      {"89 %, the next job", {{"NextScheduledItem", "Mar 5, 2024 10:00 PM"}}, "1", false,
       "Your next scheduled job will start on Mar 5, 2024 10:00 PM", true, "Your data is only protected up to 5 GB"},
      {"the daemon's time, shown in the desktop's date and clock",
       {{"NextScheduledItem", "Sun Dec 20 2026 06:39:00 PM"}}, "1", false,
       "Your next scheduled job will start on " +
           velmor::widgets::LocaleTimes::dateTime(velmor::ScheduleDates::localDate(2026, 12, 20, 18, 39, 0)),
       true, "Your data is only protected up to 5 GB"},
      {"90 %: the quota is used up", {{"PercentageQuota", "90"}}, "1", false, "You have no scheduled jobs", true,
       "You have utilized the allocated storage space."},
      {"schedules disabled", json::object(), "0", false, "You have disabled all scheduled jobs.", true,
       "Your data is only protected up to 5 GB"},
      {"a cancelled account: no upgrade box", {{"PercentageQuota", "95"}}, "1", true, "Your account has been canceled.",
       false, "Your data is only protected up to 5 GB"},
      {"expired from the menu", {{"ErrorMessage", "Your account has expired."}, {"shouldDisplayUpgrade", 0}}, "1", false,
       "Your account has expired.", false, "Your data is only protected up to 5 GB"},
      {"a job in progress", {{"StatusMessage", "Scheduled job is in progress"}}, "1", false,
       "Scheduled job is in progress", true, "Your data is only protected up to 5 GB"},
      {"a personal account", {{"AccountType", "Personal"}}, "1", false, "You have no scheduled jobs", false,
       "Your data is only protected up to 5 GB"},
  };
  for (const Case& c : cases) {
    auto details = account();
    // update() replaces keys that are already there and adds the others, so {"PercentageQuota",
    // "90"} overwrites the "89" of account() and the sizes stay as they were.
    details.update(c.extra);
    auto in = inputs(details);
    in.schedulesState = c.schedulesState;
    in.cancelledMarker = c.cancelled;
    const auto plan = StatusWindowPlan::make(in);
    EXPECT_EQ(plan.nextJobLine, c.nextJob) << c.what;
    EXPECT_EQ(plan.upgradeShown, c.upgrade) << c.what;
    EXPECT_EQ(plan.quotaPercentText, c.quotaPercent) << c.what;
    // contains() asks whether the key is present, not what it holds: the expired row sets
    // shouldDisplayUpgrade to 0 and still expects a reactivation link.
    EXPECT_EQ(plan.reactivation.has_value(), c.cancelled || c.extra.contains("shouldDisplayUpgrade")) << c.what;
  }
  // The reactivation link carries the name as one value.
  auto in = inputs(account());
  // Both characters would break the link if they went in raw: & would begin another parameter and
  // # would begin the fragment, leaving the user as "a". Escaped they are %26 and %23.
  in.details["Username"] = "a&b#c";
  in.cancelledMarker = true;
  EXPECT_EQ(StatusWindowPlan::make(in).reactivation->second,
            "https://www.velmor.example/rurodirize/viewjsp/vdReactivateAccount.jsp?user=a%26b%23c");

  // Quota: unknown shows the calculate button; unlimited plans the used space without a bar.
  auto unknown = account();
  // A used quota of "0 bytes" counts as not known yet, even though the total is still 5 GB.
  unknown["UsedQuota"] = "0 bytes";
  EXPECT_EQ(StatusWindowPlan::make(inputs(unknown)).quotaForm, QuotaForm::kCalculateButton);
  auto unlimited = inputs(account());
  // The same 4.5 GB of 5 GB is worded differently once the plan type is Unlimited: the total is
  // left out, as the last check of this test shows by contrast.
  unlimited.accountPlanType = "Unlimited";
  const auto plan = StatusWindowPlan::make(unlimited);
  EXPECT_EQ(plan.quotaForm, QuotaForm::kUsedSpace);
  EXPECT_EQ(plan.quotaText, "Used space 4.5 GB");
  EXPECT_EQ(StatusWindowPlan::make(inputs(account())).quotaText, "4.5 GB of 5 GB used");
}

// The counts are addressed by position: index 1 is the files already present and index 2 the
// failures. A failure count of "0" and no failure count at all must both hide the failures row,
// while "3" shows it.
TEST(StatusWindowPlan, TheFinishedJobsCountsAndContinuousProtection) {
  auto details = account();
  details.update({{"SuccessCount", "12"}, {"SyncFileCount", "3"}, {"FailureCount", "0"}, {"TotalCount", "15"},
                  {"SyncStatus", "Continuous Data Protection is enabled\nwatching 3 folders"}});
  auto plan = StatusWindowPlan::make(inputs(details, false));
  EXPECT_TRUE(plan.jobResultShown);
  EXPECT_EQ(plan.statusTitle, "Backup status");
  EXPECT_FALSE(plan.counts[2].shown);
  // The daemon sends no failure count when none failed.
  details.erase("FailureCount");
  EXPECT_FALSE(StatusWindowPlan::make(inputs(details, false)).counts[2].shown);
  // plan is still the one made before FailureCount was erased; the plan without that key was a
  // temporary.
  EXPECT_EQ(plan.counts[1].label, "Files already present in your account:");
  // Only the first line of SyncStatus is planned; "watching 3 folders" after the line break is
  // dropped.
  EXPECT_EQ(plan.syncStatus, "Continuous Data Protection is enabled");
  details["FailureCount"] = "3";
  // The job type changes the title and the label of the failures together, so a restore must not
  // be left with backup words in either place.
  details["ScheduledType"] = "Restore";
  plan = StatusWindowPlan::make(inputs(details, false));
  EXPECT_TRUE(plan.counts[2].shown);
  EXPECT_EQ(plan.counts[2].label, "Files failed to restore:");
  EXPECT_EQ(plan.counts[2].value, "3");
  EXPECT_EQ(plan.statusTitle, "Restore Status");
  details["ScheduledType"] = "Backup";
  // Going back to Backup first leaves isLocalBackup as the one reason for the label to say device
  // instead of account.
  details["isLocalBackup"] = true;
  EXPECT_EQ(StatusWindowPlan::make(inputs(details, false)).counts[1].label, "Files already present in your device:");
}

// The result line is resultText, a line break and the reason. With an error message there is no
// result line to look at, so the same words have to reach nextJobLine instead, without saying
// anything twice.
TEST(StatusWindowPlan, AFinishedJobSaysInWordsHowItEnded) {
  auto details = account();
  details.update({{"SuccessCount", "0"}, {"SyncFileCount", "0"}, {"FailureCount", "4"}, {"TotalCount", "4"},
                  {"operationResult",
                   {{"status", "Failure"},
                    {"statusCode", 1},
                    {"resultText", "Backup operation failed."},
                    {"reason", "4 of 4 files could not be backed up. First: /home/ann/a.txt (Permission denied)."}}}});
  auto plan = StatusWindowPlan::make(inputs(details, false));
  EXPECT_TRUE(plan.jobResultShown);
  EXPECT_EQ(plan.resultLine,
            "Backup operation failed.\n4 of 4 files could not be backed up. First: /home/ann/a.txt (Permission denied).");
  // An error message takes the counts' place: it says first that the job failed.
  details["ErrorMessage"] = "Unable to perform the backup operation.\nReason: Quota exceeded.";
  // The reason now repeats the error message word for word. It must appear once: one line of
  // resultText and two of the message make the three lines expected below.
  details["operationResult"]["reason"] = details["ErrorMessage"];
  plan = StatusWindowPlan::make(inputs(details, false));
  EXPECT_FALSE(plan.jobResultShown);
  EXPECT_EQ(plan.nextJobLine, "Backup operation failed.\nUnable to perform the backup operation.\nReason: Quota exceeded.");
  EXPECT_EQ(plan.nextJobLines, 3);
  // A cancel's message is its result text; a success has no reason; the menu's window shows no job.
  details["ErrorMessage"] = "Backup operation cancelled by the user.";
  // Assigning a whole new object also drops the statusCode and reason of the failure above. Here
  // the message equals resultText, so joining the two would show the same sentence twice.
  details["operationResult"] = {{"status", "Cancelled"}, {"resultText", "Backup operation cancelled by the user."}};
  EXPECT_EQ(StatusWindowPlan::make(inputs(details, false)).nextJobLine, "Backup operation cancelled by the user.");
  details.erase("ErrorMessage");
  details["operationResult"] = {{"status", "Success"}, {"resultText", "Backup operation completed successfully."}};
  EXPECT_EQ(StatusWindowPlan::make(inputs(details, false)).resultLine, "Backup operation completed successfully.");
  EXPECT_EQ(StatusWindowPlan::make(inputs(details, true)).resultLine, "");
  details.erase("operationResult");
  EXPECT_EQ(StatusWindowPlan::make(inputs(details, false)).resultLine, "") << "an older daemon's notice";
}

// "Personal" by itself sets the second flag. With "true" as the second argument the first flag is
// set instead, as for Business, and "Unlimited" as the third argument adds the third flag. With
// nothing known all three stay at their defaults.
TEST(DesktopStatusDetails, ThePlanAndTheQuotaOfAnAccount) {
  using Plan = DesktopStatusDetails::Plan;
  EXPECT_EQ(DesktopStatusDetails::planOf("Business", std::nullopt, std::nullopt), (Plan{true, false, false}));
  EXPECT_EQ(DesktopStatusDetails::planOf("Personal", "true", std::nullopt), (Plan{true, false, false}));
  EXPECT_EQ(DesktopStatusDetails::planOf("PAID", std::nullopt, "Unlimited"), (Plan{true, false, true}));
  EXPECT_EQ(DesktopStatusDetails::planOf("Personal", std::nullopt, std::nullopt), (Plan{false, true, false}));
  EXPECT_EQ(DesktopStatusDetails::planOf(std::nullopt, std::nullopt, std::nullopt), Plan{});

  testsupport::TempDir dir;
  // The paths are given by position, and %@ marks where the user name goes: for "ann" the first
  // one is users/ann/UserDetails.plist, the file written further down.
  DesktopStatusDetails facts({dir.file("users/%@/UserDetails.plist"), dir.file("users/%@/AccountPlan.txt"),
                              dir.file("users/%@/AccountType.txt"), dir.file("users/%@/UserInfo.plist"),
                              dir.file("LastLoginDetails.plist")});
  // Missing file: nothing used, nothing known.
  EXPECT_EQ(facts.getQuotaDetailsForUser("ann"), DesktopStatusDetails::Quota{});
  // Until the daemon writes one, the sign-in's figures of that account count (a storage account's in bytes).
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("LastLoginDetails.plist"),
      platform::PlistValue(platform::PlistDict{{"Username", "ann"}, {"isZTS", true},
                                               {"VelmorQuota", "1073741824"},
                                               {"VelmorQuotaUsed", "52428800"}})));
  // Quota counts in megabytes, so the bytes are divided by 1048576: 1073741824 gives 1024 and
  // 52428800 gives 50.
  EXPECT_EQ(facts.getQuotaDetailsForUser("ann"), (DesktopStatusDetails::Quota{1024, 50}));
  EXPECT_EQ(facts.constructDetails("ann")["TotalQuota"], "1 GB");
  EXPECT_EQ(facts.getQuotaDetailsForUser("bob"), DesktopStatusDetails::Quota{})
      << "another account's sign-in";
  dir.write("users/ann/AccountPlan.txt", "Personal");
  // An ASSERT inside a lambda leaves the lambda and not the test, so after a failed write the
  // checks that follow still run, against the previous file.
  auto write = [&](platform::PlistValue total, platform::PlistValue used) {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("users/ann/UserDetails.plist"),
                                                  platform::PlistValue(platform::PlistDict{
                                                      {"TOTALQUOTASIZE", std::move(total)}, {"USEDQUOTASIZE", std::move(used)}})));
  };
  // The user's own file now goes before the sign-in's figures: 5120 and not 1024. A used size
  // below zero reads as 0.
  write(platform::PlistValue(5120.0), platform::PlistValue(velmor::QuotaCache::scrambled(-4)));
  EXPECT_EQ(facts.getQuotaDetailsForUser("ann"), (DesktopStatusDetails::Quota{5120, 0}));
  // The forms are swapped against the write above: now the total is scrambled and the used size is
  // a plain number, so both fields are read in both forms. 2560 of 5120 is 50 percent, and 5120 MB
  // is shown as 5 GB.
  write(platform::PlistValue(velmor::QuotaCache::scrambled(5120)), platform::PlistValue(2560.0));
  const auto details = facts.constructDetails("ann");
  EXPECT_EQ(details["PercentageQuota"], "50");
  EXPECT_EQ(details["TotalQuota"], "5 GB");
  EXPECT_EQ(details["AccountType"], "Personal");
  // A total of 0 and no sign-in to go by: no percentage to divide.
  std::filesystem::remove(dir.file("LastLoginDetails.plist"));
  write(platform::PlistValue(0.0), platform::PlistValue(10.0));
  EXPECT_EQ(facts.constructDetails("ann")["PercentageQuota"], "0");
}

// One window shows four plans in a row, so a view left over from an earlier plan would be noticed:
// the upgrade view is visible first and must be gone for the cancelled account.
TEST(DesktopStatusWindow, FromTheMenuAfterAJobWithFailuresAndCancelledAreDrawn) {
  // Declared before the window, because the window's callback holds a reference to it and must not
  // outlive it.
  std::vector<std::string> opened;
  DesktopStatusWindow window({nullptr, nullptr, [&](const std::string& url) { opened.push_back(url); }, nullptr});
  auto details = account();
  details["NextScheduledItem"] = "Mar 5, 2024 10:00 PM";
  window.display(StatusWindowPlan::make(inputs(details)));
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.backupStatusView()->isVisible());
  EXPECT_TRUE(window.upgradeView()->isVisible());
  // Lets pending layout and paint events run, so the screenshot shows the plan just displayed.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "monitor-status-window-from-menu", "monitor").empty());

  auto job = account();
  job.update({{"SuccessCount", "12"}, {"SyncFileCount", "3"}, {"FailureCount", "3"}, {"TotalCount", "18"},
              {"SyncStatus", "Continuous Data Protection is enabled"},
              {"operationResult",
               {{"status", "Success*"}, {"resultText", "Backup operation completed successfully*."}}}});
  window.display(StatusWindowPlan::make(inputs(job, false)));
  EXPECT_TRUE(window.backupStatusView()->isVisible());
  EXPECT_TRUE(window.resultLine()->isVisible());
  EXPECT_EQ(window.resultLine()->text(), "Backup operation completed successfully*.");
  EXPECT_TRUE(window.countLabel(2)->isVisible());
  EXPECT_TRUE(window.syncStatusView()->isVisible());
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "monitor-status-window-job-failures", "monitor").empty());

  auto cancelled = inputs(account());
  cancelled.cancelledMarker = true;
  window.display(StatusWindowPlan::make(cancelled));
  EXPECT_FALSE(window.upgradeView()->isVisible());
  EXPECT_TRUE(window.accountCancelLabel()->isVisible());
  // The label holds its link as rich text, with the address between the first pair of double
  // quotes; section('"', 1, 1) cuts out that part. Emitting the signal by hand stands for the
  // click and reaches the callback that fills opened.
  emit window.accountCancelLabel()->linkActivated(window.accountCancelLabel()->text().section('"', 1, 1));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://www.velmor.example/rurodirize/viewjsp/vdReactivateAccount.jsp?user=ann%40example.com");
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "monitor-status-window-cancelled", "monitor").empty());

  auto error = account();
  error["ErrorMessage"] = "Your last backup failed 3 days ago.\nCheck the log of the job.\nThen try again.";
  window.display(StatusWindowPlan::make(inputs(error, false)));
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "monitor-status-window-three-line-error", "monitor").empty());
}

}  // namespace
