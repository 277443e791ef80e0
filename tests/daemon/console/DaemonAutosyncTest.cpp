/*
 * Checks which machine folder name the state file yields for an account: a name counts only while
 * the account's entry has its enable key at 1.
 */
#include <gtest/gtest.h>

#include "daemon/console/DaemonAutosync.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;

TEST(DaemonAutosync, TheStateNamesAMachineFolderOnlyWhileItIsOn) {
  testsupport::TempDir dir;
  const std::string state = dir.file("MultiplePCState.plist");
  testsupport::TestResource resource(PlistDict{{"MultiplePCStateFilePath", PlistValue(state)}});
  EXPECT_EQ(velmor::daemon::DaemonAutosync::stateMachineFolder("ann"), "");  // no state file
  // A null first argument leaves the enable key out altogether, a separate case from the value 0.
  // Both must give an empty name, as must an account without an entry.
  const auto entry = [](const char* on, const char* name) {
    PlistDict d{{"MultipleMacFolderName", PlistValue(name)}};
    if (on) d["EnableMultipleMacBackupKey"] = PlistValue(on);
    return PlistValue(d);
  };
  dir.write(
      "MultiplePCState.plist",
      platform::PropertyList::toXml(PlistValue(PlistDict{
          {"ann", entry("1", "MyMac")}, {"bob", entry("0", "BobMac")}, {"cid", entry(nullptr, "CidMac")}})));
  EXPECT_EQ(velmor::daemon::DaemonAutosync::stateMachineFolder("ann"), "MyMac");
  EXPECT_EQ(velmor::daemon::DaemonAutosync::stateMachineFolder("bob"), "");
  EXPECT_EQ(velmor::daemon::DaemonAutosync::stateMachineFolder("cid"), "");
  EXPECT_EQ(velmor::daemon::DaemonAutosync::stateMachineFolder("dan"), "");
}

}  // namespace
