// What the stored sign-in at start-up shows and leaves in the real window, against the account-service
// stand-in and the daemon link's stand-in end: the title bar's login button while it connects, and the
// account's login details that the daemon reads.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QListWidget>

#include "app/backup/DedupBackupContainerWidget.h"
#include "app/scheduler/SchedulerController.h"
#include "common/foundation/ScheduleArchive.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace vdmain_test {
namespace {

class SignInInWindow : public VDMainControllerTest {};

// The installation's client certificate, named by the machine settings, is loaded at start-up: an account
// service that demands one signs the stored account in.
TEST_F(SignInInWindow, TheStoredSignInPresentsTheInstallationsClientCertificateToAServiceThatDemandsOne) {
  testsupport::AccountServiceStandIn guarded({.requireClientCertificate = true});
  accountService = &guarded;
  const auto& certificates = testsupport::HttpsStandIn::certificates();
  const std::string certificate = dir.write("client-certificate.p12", certificates.clientPkcs12);
  ASSERT_EQ(::chmod(certificate.c_str(), 0600), 0);
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("settings.plist"),
      PlistValue(PlistDict{{"AccountScriptServer", guarded.base()},
                           {"ClientCertificateFile", certificate},
                           {"ClientCertificatePassphrase", certificates.clientPkcs12Passphrase}})));
  {
    testsupport::TestResource resource(PlistDict{{"VelmorSettingsFile", dir.file("settings.plist")}});
    velmor::Settings::shared().reloadForTesting();
    // The requests present what the program selected at start-up, as in the running application.
    velmor::HttpContext context = velmor::HttpContext::fromConfiguration();
    context.trustAnchorsPem = certificates.caCertificatePem;
    velmor::HttpContext::setCurrent(context);

    storeSignIn("off");
    auto controller = makeController(true, true);
    controller->awakeFromNib();
    QAbstractButton* button = controller->mainWindow()->mTabViewController()->loginButton();
    EXPECT_TRUE(spinUntil([&] { return button->text() == "ann@example.com"; }))
        << button->text().toStdString() << testing::PrintToString(traces);
    bool presented = false;
    for (const auto& request : guarded.server().requests()) presented |= !request.clientCertificateSubject.empty();
    EXPECT_TRUE(presented);
  }
  // Later tests of this program present none.
  velmor::Settings::shared().reloadForTesting();
  velmor::User::sharedUser().saveCertificateIdentityData();
}

// The remembered account's name while it connects, then the account's; an account whose details were not
// remembered is out, and the button offers the sign-in.
TEST_F(SignInInWindow, AtStartUpTheLoginButtonSaysWhomItConnectsOrOffersTheSignIn) {
  for (const bool remembered : {true, false}) {
    SCOPED_TRACE(remembered ? "remembered" : "not remembered");
    storeSignIn("off", remembered);
    auto controller = makeController(true, true);
    controller->awakeFromNib();
    QAbstractButton* button = controller->mainWindow()->mTabViewController()->loginButton();
    if (!remembered) {
      EXPECT_EQ(button->text().toStdString(), "Login to your account ");
      continue;
    }
    EXPECT_EQ(button->text().toStdString(), "Connecting ann@example.com");
    EXPECT_TRUE(spinUntil([&] { return button->text() == "ann@example.com"; })) << button->text().toStdString();
  }
}

// The web console's server named by the login reply without its address: the login details carry the
// address the name resolves to, which the daemon's web-console channel connects to.
TEST_F(SignInInWindow, AWebConsoleServerGivenByNameIsStoredWithItsAddress) {
  storeSignIn("off");
  service.addAccount("ann@example.com", {"pw-ann", "ann@example.com", "DKSYNC", "A",
                                         {{"dedup", "off"}, {"cnfgstat", "SET"}, {"enctype", "DEFAULT"},
                                          {"plan_type", "Personal"}, {"remote_manage_server", "localhost"}}});
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  const std::string details = dir.file("ann@example.com/LoginDetails.plist");
  std::optional<PlistDict> stored;
  ASSERT_TRUE(spinUntil([&] {
    stored = platform::PropertyList::readDictionary(details);
    return stored && stored->count("RemoteManageServer");
  })) << testing::PrintToString(traces);
  EXPECT_EQ(stored->at("RemoteManageServer").stringValue(), "localhost");
  ASSERT_TRUE(stored->count("remotemanageip"));
  const std::string address = stored->at("remotemanageip").stringValue();
  EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
}

// The plan "Unlimited" keeps every version: the Backup tab offers it no archive cleanup; other plans it.
TEST_F(SignInInWindow, TheBackupTabOffersTheArchiveCleanupOnlyToPlansThatHaveIt) {
  for (const auto& [plan, offered] : {std::pair{"Unlimited", false}, std::pair{"Personal", true}}) {
    SCOPED_TRACE(plan);
    storeSignIn("off");
    service.addAccount("ann@example.com", {"pw-ann", "ann@example.com", "DKSYNC", "A",
                                           {{"dedup", "off"}, {"cnfgstat", "SET"}, {"enctype", "DEFAULT"},
                                            {"plan_type", plan}}});
    auto controller = makeController(true, true);
    controller->awakeFromNib();
    QAbstractButton* button = controller->mainWindow()->mTabViewController()->loginButton();
    ASSERT_TRUE(spinUntil([&] { return button->text() == "ann@example.com"; })) << button->text().toStdString();
    auto* container = controller->mainWindow()->findChild<velmor::app::DedupBackupContainerWidget*>();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->archiveCleanupButton()->isVisibleTo(container), offered);
  }
}

// An older account's schedules are its own sign-in name's: the schedule editor of the window finds them in
// the shared archive, and not another account's.
TEST_F(SignInInWindow, TheScheduleEditorOfAnOlderAccountFindsItsOwnSchedules) {
  const std::string archive = dir.file("Schedules.plist");
  testsupport::TestResource resource(PlistDict{{"SchedulerSettingsFile", archive}});
  velmor::ScheduleArchive::Entries entries;
  for (const char* account : {"old", "other"}) {
    velmor::VelmorScheduleItem item(std::chrono::system_clock::now() + std::chrono::hours(24));
    item.setUsername(std::string(account) + ": " + me());
    item.setVelmorUserName(account);
    item.setProfileName(me());
    entries.push_back(velmor::ScheduleArchive::Entry::of(item));
  }
  ASSERT_TRUE(velmor::ScheduleArchive::write(archive, entries));

  auto controller = makeController(false, true);
  controller->awakeFromNib();
  controller->loginSuccessfulWithDetails(
      {{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}, {"Password", "pw-old"}},
      {{"IsZTS", false}});
  const auto mine = controller->schedulerController()->velmorSchedulerDetailsForCurrentUser();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].username(), "old: " + me());
}

// The daemon refused the stored private key: the screens wait for the key. The key entered puts them back
// to work.
TEST_F(SignInInWindow, AKeyEnteredAfterTheDaemonRefusedTheStoredOneEnablesTheScreensAgain) {
  auto controller = signedIn();
  QListWidget* rows = controller->mainWindow()->mTabViewController()->getTabTableView();
  ASSERT_TRUE(spinUntil([&] { return rows->isEnabled(); }));
  ASSERT_TRUE(standIn.send(json{{"type", "IncorrectEncryptionKey"}, {"data", ""}}));
  ASSERT_TRUE(spinUntil([&] { return !rows->isEnabled(); })) << testing::PrintToString(traces);
  velmor::app::LoginWindows& windows = controller->loginController()->windows();
  ASSERT_EQ(windows.currentPage(), velmor::app::SignInView::Page::keyEntry);

  windows.keyEntryView().keyField()->setText("my-own-key");
  windows.keyEntryView().acceptButton()->click();
  EXPECT_TRUE(spinUntil([&] { return rows->isEnabled(); }));
  EXPECT_EQ(windows.currentPage(), velmor::app::SignInView::Page::login);
  EXPECT_FALSE(windows.isFloatingWindowVisible());
}

}  // namespace
}  // namespace vdmain_test
