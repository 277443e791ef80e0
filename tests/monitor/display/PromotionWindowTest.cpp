/*
 * Checks the window that shows a promotional notice next to the account's quota. The notice and
 * the quota figures are passed in together, and a click on the button hands the notice's link to
 * the callback given at construction. One window is reused for two notices, so state left from the
 * first would show.
 */
#include "monitor/display/PromotionWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::monitor::NoticePoll;
using velmor::monitor::PromotionWindow;

// Draws the notice's images in memory, with text on them so they can be made out in the
// screenshot.
QImage picture(const QSize& size, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  painter.drawText(image.rect(), Qt::AlignCenter, "Offer");
  return image;
}

TEST(PromotionWindow, TheNoticeWithTheAccountsQuotaAndItsButtonOpeningTheLink) {
  std::vector<std::string> opened;
  PromotionWindow window([&](const std::string& url) { opened.push_back(url); });
  NoticePoll::Notice notice;
  notice.title = "Spring offer";
  notice.desc = "Twice the space for your backups, this month only.";
  notice.leftImage = picture({120, 182}, QColor(40, 110, 180));
  notice.buttonImage = picture({298, 70}, QColor(220, 90, 40));
  notice.buttonLink = "https://www.velmor.example/offer";
  // The level comes with the texts: 1.2 GB of 5 GB is 24 percent.
  window.displayDesktopNotificationWithData({"ann@example.com", "1.2 GB", "5 GB", 24}, notice);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.quotaText()->text(), "1.2 GB of 5 GB used");
  EXPECT_EQ(window.quotaLevelIndicator()->value(), 24);
  EXPECT_EQ(window.titleMessage()->text(), "Spring offer");
  window.upgradeButton()->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://www.velmor.example/offer");
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "monitor-promotion-window", "monitor").empty());

  // A notice without a link: the button opens nothing; a status window shown hides it and forgets the link.
  notice.buttonLink.clear();
  window.displayDesktopNotificationWithData({"ann@example.com", "1.2 GB", "5 GB", 24}, notice);
  window.upgradeButton()->click();
  // Still 1: had the first notice's link survived, this click would have opened it again.
  EXPECT_EQ(opened.size(), 1u);
  window.hideForStatusWindow();
  EXPECT_FALSE(window.isVisible());
}

TEST(PromotionWindow, ButtonTitlesAreCutFromSixteenCharacters) {
  // Sixteen characters keep their first fifteen and gain the dots; fifteen stay whole.
  EXPECT_EQ(PromotionWindow::buttonTitle("Upgrade Now 1234"), "Upgrade Now 123...");
  EXPECT_EQ(PromotionWindow::buttonTitle("Upgrade Now 123"), "Upgrade Now 123");
  // Fifteen characters of a translated title, whatever their bytes.
  EXPECT_EQ(PromotionWindow::buttonTitle("Mettre \u00e0 niveau maintenant"), "Mettre \u00e0 niveau...");
  // Ten letters of two UTF-8 bytes each: counting 20 bytes would cut a title that fits.
  EXPECT_EQ(PromotionWindow::buttonTitle("\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0"), "\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0\u00e0");
}

}  // namespace
