/*
 * Draws the quota area and the two quota panels with fixed figures and saves a screenshot of each.
 * The words are checked before the picture is taken, so a wrong label fails by itself and not only
 * in the image. No request is sent: the answer is passed straight to the bar, and the panels are
 * opened without waiting for a button.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/quota/QuotaAlerts.h"
#include "app/quota/QuotaBar.h"
#include "app/quota/QuotaBarLabels.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::app::QuotaAccountKind;
using velmor::app::QuotaAlerts;
using velmor::app::QuotaBar;
using velmor::app::QuotaBarLabels;

constexpr double kPictureGB = 1073741824.0;

// Overrides the account kind alone; for everything else the bar gets the defaults of QuotaBarHost.
class KindHost : public velmor::app::QuotaBarHost {
 public:
  explicit KindHost(QuotaAccountKind kind) : kind_(std::move(kind)) {}
  QuotaAccountKind quotaAccountKind() const override { return kind_; }

 private:
  QuotaAccountKind kind_;
};

// The quota area as each kind of account shows it after its quota request answered.
TEST(QuotaPictures, TheAreaOfAStorageServiceAnUnlimitedAndAnOlderAccount) {
  struct Case {
    const char* picture;
    QuotaAccountKind kind;
    const char* layoutKind;
  };
  const Case cases[] = {
      {"quota_area_storage_service", {"Personal", false, true, false}, ""},
      {"quota_area_unlimited", {"Unlimited", false, true, false}, "Unlimited"},
      {"quota_area_older_account", {"", false, false, false}, ""},
  };
  for (const auto& c : cases) {
    // The host is declared before the bar, so it outlives the bar that holds its address.
    KindHost host(c.kind);
    QuotaBar bar;
    bar.setHost(&host);
    bar.setButtonFrameAccordingToUserType(c.layoutKind, c.kind.storageService, false);
    bar.CGIQuotaCalculationDidFinishSuccessfully(
        {{"usedquota", std::to_string(3.5 * kPictureGB)}, {"totalquota", std::to_string(10 * kPictureGB)}});
    // Its words; a size's unbreakable space reads as a space.
    const std::string label = bar.mQuotaLable()->text().replace(QChar(0x00A0), QChar(' ')).toStdString();
    // The answer has a total of 10 GB in each case, but for the unlimited plan the label must
    // leave it out and give the used 3.5 GB alone.
    if (c.kind.planType == "Unlimited")
      EXPECT_EQ(label, QuotaBarLabels::usedSpace(3.5 * kPictureGB));
    else
      EXPECT_EQ(label, QuotaBarLabels::usedOf(3.5 * kPictureGB, 10 * kPictureGB));
    bar.show();
    // Pending layout and paint events run first, so the screenshot shows the finished widget.
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(bar, c.picture).empty()) << c.picture;
  }
}

TEST(QuotaPictures, TheRecalculationQuestionAndTheStorageFullWarning) {
  const auto question = QuotaAlerts::recalculationPanel();
  // With false as the last argument the call returns -1 without waiting for a button, which lets
  // the test go on to inspect the open panel.
  EXPECT_EQ(QuotaAlerts::show(*question, QuotaAlerts::recalculationMessage(), QuotaAlerts::recalculationTitle(), false), -1);
  QApplication::processEvents();
  EXPECT_EQ(question->mOkButton()->text(), "OK");
  EXPECT_EQ(question->mCancelButton()->text(), "Cancel");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*question, "quota_recalculation_question").empty());
  // The warning shows the application's alert icon from its resources.
  testsupport::TestResource resource(platform::PlistDict{});
  // The icon has to be in the test bundle before the panel is created, or the image view would
  // have no pixmap. VELMOR_TEST_SOURCE_DIR must be set, as its value goes straight into a
  // std::string, and copy_file throws if the picture is missing.
  std::filesystem::copy_file(std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/resources/app/alert_icon_small.png",
                             resource.dir().file("bundle/alert_icon_small.png"));
  const auto warning = QuotaAlerts::exceededPanel();
  EXPECT_FALSE(warning->mImageView()->pixmap().isNull());
  QuotaAlerts::show(*warning, QuotaAlerts::exceededMessage(), QuotaAlerts::exceededTitle(), false);
  QApplication::processEvents();
  EXPECT_EQ(warning->mTitleString()->text(), "Quota Exceeded");
  EXPECT_EQ(warning->mOkButton()->text(), "Upgrade");
  EXPECT_EQ(warning->mCancelButton()->text(), "Continue");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*warning, "quota_exceeded_warning").empty());
}

}  // namespace
