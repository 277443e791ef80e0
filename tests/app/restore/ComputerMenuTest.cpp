// A dedup account's computer menu: the device list read line by line with unsafe ids skipped, which entry
// is shown (at sign-in, the one shown before, this machine, the first), an empty list, and a choice through
// the Restore tab emptying the stored set only for another computer.
#include "app/restore/ComputerMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/restore/RestoreSetStore.h"
#include "app/restore/RestoreTab.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::ComputerMenu;
using Computer = ComputerMenu::Computer;
using Menu = ComputerMenu::Menu;

// Creates the folders on the way and overwrites a file that is already there. The stream is a
// temporary, so the file is closed, with its text written, before the function returns.
void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(ComputerMenuTest, TheDeviceListGivesItsPlainEntriesLineByLine) {
  testsupport::TempDir dir;
  // A missing file means no computers, not an error.
  EXPECT_TRUE(ComputerMenu::localComputers(dir.file("missing.xml")).empty());
  write(dir.file("dbpaths.xml"),
        "<dbpaths> \n"
        " <dbpathinfo serverroot=\"root-1\" deviceid=\"id1\" dbpath=\"/LDBNEW/root-1/ann.dkenc\" nickname=\"Ann's Mac\"/>\n"
        " <dbpathinfo serverroot=\"../../etc\" deviceid=\"x\" dbpath=\"/x\" nickname=\"Planted\"/>\n"
        " <dbpathinfo serverroot=\"..\" nickname=\"Dots\"/>\n"
        " <dbpathinfo serverroot=\"a/b\" nickname=\"Slash\"/>\n"
        " <dbpathinfo serverroot=\"\" nickname=\"Empty\"/>\n"
        " <dbpathinfo serverroot=\"" + std::string(129, 'r') + "\" nickname=\"Long\"/>\n"
        " <dbpathinfo serverroot=\"no-nick\"/>\n"
        " <dbpathinfo serverroot=\"root_2.b\" nickname=\"Studio\"/>\n"
        " <dbpathinfo serverroot=\"half\n"
        "</dbpaths>\n");
  std::vector<std::string> traces;
  // Seven entries are skipped but five traces come. That fits the five bad ids: the two with dots,
  // the one with a slash, the empty one and the one of 129 characters. The entry without a
  // nickname and the one cut off in mid-line add none. The closing tag after the cut line does no
  // harm, because a line is read by itself.
  EXPECT_EQ(ComputerMenu::localComputers(dir.file("dbpaths.xml"), [&](const std::string& line) { traces.push_back(line); }),
            (std::vector<Computer>{{"root-1", "Ann's Mac"}, {"root_2.b", "Studio"}}));
  EXPECT_EQ(traces.size(), 5u);
}

TEST(ComputerMenuTest, WhichComputerIsShown) {
  const std::vector<Computer> online{{"dev-a", "Office"}, {"dev-b", "Home"}, {"dev-c", "Laptop"}};
  // The pair holds the device id and the server root. An online list is matched by the first,
  // "dev-b", and a local one by the second, "root-b".
  const ComputerMenu::DeviceInformation device{"dev-b", "root-b"};
  struct Case {
    const char* name;
    std::vector<Computer> list;
    bool local;
    std::optional<ComputerMenu::DeviceInformation> device;
    bool fromLogin;
    std::string shown;
    Menu menu;
  };
  // Sign-in ignores the computer shown before: with "dev-c" shown, the first row still picks index
  // 1, this machine. Without sign-in a known id stays, an unknown one falls back to this machine,
  // and with no device information to index 0. The menu's last field is the plain nickname,
  // without "(This Computer)". An empty list still has one title, blank online and the folder name
  // locally, and an empty id.
  const std::vector<Case> cases{
      {"sign-in shows this machine", online, false, device, true, "dev-c",
       {{"Office", "Home (This Computer)", "Laptop"}, 1, "dev-b", "Home"}},
      {"the one shown before stays", online, false, device, false, "dev-c",
       {{"Office", "Home (This Computer)", "Laptop"}, 2, "dev-c", "Laptop"}},
      {"an unknown id falls back to this machine", online, false, device, false, "dev-x",
       {{"Office", "Home (This Computer)", "Laptop"}, 1, "dev-b", "Home"}},
      {"without the device file the first", online, false, std::nullopt, false, "dev-x",
       {{"Office", "Home", "Laptop"}, 0, "dev-a", "Office"}},
      {"this machine on a local device by its server root", {{"root-a", "Office"}, {"root-b", "Home"}}, true, device,
       true, "", {{"Office", "Home (This Computer)"}, 1, "root-b", "Home"}},
      {"an empty online list", {}, false, device, true, "dev-b", {{""}, 0, "", ""}},
      {"an empty local list shows the folder name", {}, true, device, false, "", {{"MacBook"}, 0, "", ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComputerMenu::setNickNameMenu(c.list, c.local, c.device, c.fromLogin, c.shown, "MacBook"), c.menu)
        << c.name;
}

class ComputerChoiceTest : public ::testing::Test {
 protected:
  // Builds a Restore tab whose files all lie in the temporary folder and whose listings are
  // recorded instead of run. The path list and the device file do not exist yet at this point;
  // they are handed over as functions, and the test writes them before it asks for the menu.
  ComputerChoiceTest() {
    velmor::app::RestoreTab::Options o;
    o.restoreSetFiles = [this](velmor::app::RestoreSourceMode) {
      return velmor::app::RestoreSetFiles{dir.file("Set.plist"), dir.file("List.plist")};
    };
    o.destination = {dir.file("RestorePath"), dir.file("home/Velmor Restore"), dir.file("home"), dir.file("media"),
                     [] { return std::vector<std::string>{}; }};
    o.sender = &sender;
    o.clock = std::make_shared<platform::ManualClock>();
    o.shouldRunCLUCommand = [] { return true; };
    o.startOtherListing = [this](velmor::app::RemoteTreeBuilder::ListingSource, const std::string& path, bool) {
      listed.push_back(path);
    };
    o.pathListFile = [this] { return dir.file("dbpaths.xml"); };
    o.deviceInformationFile = [this] { return dir.file("DeviceInfo.plist"); };
    o.folderName = [] { return std::string("MacBook"); };
    o.computerChanged = [this] { ++changed; };
    tab = std::make_unique<velmor::app::RestoreTab>(std::move(o));
    tab->state().isDedup = true;
  }
  testsupport::TempDir dir;
  testsupport::RecordingCoreOperationSender sender;
  // Declared after the folder and the sender that its options refer to, so it is destroyed before
  // them.
  std::unique_ptr<velmor::app::RestoreTab> tab;
  std::vector<std::string> listed;
  int changed = 0;
};

TEST_F(ComputerChoiceTest, AnotherComputerEmptiesTheStoredSetTheSameOneDoesNot) {
  write(dir.file("dbpaths.xml"), "<dbpaths>\n <dbpathinfo serverroot=\"r1\" nickname=\"One\"/>\n"
                                 " <dbpathinfo serverroot=\"r2\" nickname=\"Two\"/>\n</dbpaths>\n");
  // Names r2 as this machine's server root, the id that counts for a restore from a local disk.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("DeviceInfo.plist"),
                                                platform::PlistValue(platform::PlistDict{{"server_root", "r2"}})));
  std::vector<std::pair<std::string, std::string>> chosen;
  // Connected before the menu is first filled, because that fill already sends the signal.
  QObject::connect(tab.get(), &velmor::app::RestoreTab::computerChosen,
                   [&](const QString& id, const QString& name) { chosen.emplace_back(id.toStdString(), name.toStdString()); });
  // Has to come before the two calls below, since the choice between the local list with its
  // server roots and the online one rests on it.
  tab->state().mIsLocalDiskRestore = true;
  tab->getNickName();
  tab->setNickNameMenu(true);
  EXPECT_EQ(tab->state().mRestoreDeviceId, "r2");
  EXPECT_EQ(tab->widget().mNickName()->count(), 2);
  EXPECT_EQ(tab->widget().mNickName()->currentText().toStdString(), "Two (This Computer)");

  const auto files = velmor::app::RestoreSetFiles{dir.file("Set.plist"), dir.file("List.plist")};
  // Stores one file again through the same writer; the list file's existence then tells whether
  // the stored set was kept.
  auto storeOne = [&] {
    velmor::app::RestoreSetStore::writeSet(files, {platform::PlistValue(platform::PlistDict{{"FileName", "a"}})},
                                           {{"a", platform::PlistValue(true)}});
  };
  storeOne();
  // Drops what was listed while the menu was filled, so the check below sees this choice alone.
  listed.clear();
  // Index 1 is r2, the computer already shown: its root is listed afresh, with an empty path, but
  // the stored set stays.
  ASSERT_TRUE(tab->machineIdChanged(1));
  EXPECT_TRUE(std::filesystem::exists(files.listFile));
  EXPECT_EQ(listed, std::vector<std::string>{""});
  // Index 0 is r1, another computer, so the set stored for r2 must go.
  ASSERT_TRUE(tab->machineIdChanged(0));
  EXPECT_FALSE(std::filesystem::exists(files.listFile));
  EXPECT_EQ(tab->state().mRestoreDeviceId, "r1");
  EXPECT_EQ(tab->state().mRestoreNickName, "One");
  // The menu has two entries, so index 5 is refused; it adds nothing to the count or to the
  // signals checked below.
  EXPECT_FALSE(tab->machineIdChanged(5));
  EXPECT_EQ(changed, 2);
  // The computer shown is signalled once per change: the menu's first fill and the other computer.
  EXPECT_EQ(chosen, (std::vector<std::pair<std::string, std::string>>{{"r2", "Two"}, {"r1", "One"}}));
}

}  // namespace
