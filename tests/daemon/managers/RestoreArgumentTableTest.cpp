/*
 * Checks the argument tables built for a restore by comparing them whole, so a surplus entry fails
 * a case just as a missing one does. values() makes the input for an operation and server type,
 * transfer() gives the expected entries that storage-service and dedup restores share, and with()
 * adds what is special to a case. A second test checks the restore location and the user-at-server
 * text on their own.
 */
#include <gtest/gtest.h>

#include <map>

#include "daemon/managers/RestoreArgumentTable.h"

namespace velmor::daemon::restore_arguments_test {
namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

// By the case names below, operation type 2 is online and 3 local; server type 0 is the storage
// service, 1 and 2 are dedup and 3 is rsync. The two user names differ on purpose: the result
// shows which one was used.
RestoreArgumentValues values(int operationType, int serverType) {
  RestoreArgumentValues v;
  v.userName = "JDoe";
  v.loggedUserName = "JDoe.Typed";
  v.storageServer = "store.example";
  v.portArgument = "--port=443";
  v.deviceID = "dev-7";
  v.mpcName = "Laptop";
  v.operationType = operationType;
  v.serverType = serverType;
  // Only a local restore has a folder for the engine; online it is the root.
  v.destinationForEngine = operationType == 3 ? "/media/usb/VelmorLocal/JDoe" : "/";
  v.restoreDestinationPath = "/home/ann/Restored";
  v.workFolder = "/home/ann/w/Operation/Restore/";
  v.bandwidthFilePath = "/home/ann/w/Operation/Restore/DKThrottle";
  v.passwordFilePath = "/home/ann/w/Operation/Restore/.s/password";
  v.privateKeyFilePath = "/home/ann/w/Operation/Restore/.s/pvtkey";
  v.proxyArgument = "--proxy=";
  v.executablePath = "/opt/velmor/utility";
  return v;
}

// The entries every storage-service and dedup restore has.
Entries transfer(const RestoreArgumentValues& v) {
  // Paths are taken from v, so pass the same record that the case uses. The port is a fixed text
  // and must match the one in values().
  return {{"MCluPath", v.executablePath},
          {"MRelativeArgument", "--relative"},
          {"MAddProgressArgument", "--add-progress"},
          {"MEncodeArgument", "--encode"},
          {"MBandWidthArgument", "--bw-file=" + v.bandwidthFilePath},
          {"MPrivateKeyArgument", "--pvt-key=" + v.privateKeyFilePath},
          {"MtempPathArgument", "--temp=" + v.workFolder},
          {"MPasswordFileArgument", "--password-file=" + v.passwordFilePath},
          {"MXmlOutputrgument", "--xml-output"},
          {"MPortArgument", "--port=443"}};
}

// Works on its own copy of base, and an entry of more replaces one with the same key. Calls can be
// nested, as the local cases do.
Entries with(Entries base, const Entries& more) {
  for (const auto& [key, value] : more) base[key] = value;
  return base;
}

TEST(RestoreArgumentTableTest, EachRestoreAndAccountKindGetsItsOwnTable) {
  struct Case {
    const char* name;
    RestoreArgumentValues values;
    Entries expected;
  };
  std::vector<Case> cases;
  {
    auto v = values(2, 0);
    cases.push_back({"online, storage service", v,
                     with(transfer(v), {{"MChkCancelArgument", "--chk-cancel=" + v.workFolder + "intCancel"},
                                        {"MUserAtServer", "jdoe@store.example::home/"},
                                        {"MRestoreLocation", "/home/ann/Restored"}})});
  }
  {
    // The proxy entry appears only when something follows "--proxy="; with the bare option of
    // values() the table has no MProxy at all.
    auto v = values(2, 0);
    v.proxyArgument = "--proxy=:@proxy.example:8080";
    cases.push_back({"online, storage service, with a proxy", v,
                     with(transfer(v), {{"MChkCancelArgument", "--chk-cancel=" + v.workFolder + "intCancel"},
                                        {"MProxy", "--proxy=:@proxy.example:8080"},
                                        {"MUserAtServer", "jdoe@store.example::home/"},
                                        {"MRestoreLocation", "/home/ann/Restored"}})});
  }
  // The engine's folder is used twice: with a slash added for --portable-dest, and unchanged after
  // "::home" in MUserAtServer. Local tables have no MChkCancelArgument, which the online ones do.
  const Entries local{{"MNoVersionArgument", "--no-versions"},
                      {"MEncryptedFileOptionArgument", "--enc-opt"},
                      {"MPortableArgument", "--portable"},
                      {"MMaskNameArgument", "--mask-name"},
                      {"MPortableDestinationArgument", "--portable-dest=/media/usb/VelmorLocal/JDoe/"},
                      {"MUserAtServer", "jdoe@store.example::home/media/usb/VelmorLocal/JDoe"}};
  {
    auto v = values(3, 0);
    cases.push_back({"local, storage service", v,
                     with(with(transfer(v), local), {{"MNoAuthArgument", "--def-local=0"},
                                                     {"MRestoreLocation", "/home/ann/Restored"}})});
  }
  {
    // The default key changes a single entry: --def-local goes from 0 to 1.
    auto v = values(3, 0);
    v.isDefaultKeyAccount = true;
    cases.push_back({"local, storage service, default key", v,
                     with(with(transfer(v), local), {{"MNoAuthArgument", "--def-local=1"},
                                                     {"MRestoreLocation", "/home/ann/Restored"}})});
  }
  {
    // Against the online storage-service table, dedup adds the device id and "--type", and the
    // location gains the computer's folder.
    auto v = values(2, 1);
    cases.push_back({"online, dedup", v,
                     with(transfer(v), {{"MChkCancelArgument", "--chk-cancel=" + v.workFolder + "intCancel"},
                                        {"MDeviceIdArgument", "--device-id=dev-7"},
                                        {"MTypeArgument", "--type"},
                                        {"MUserAtServer", "jdoe@store.example::home/"},
                                        {"MRestoreLocation", "/home/ann/Restored/Laptop/"}})});
  }
  {
    // The local dedup table keeps the device id but has no MTypeArgument.
    auto v = values(3, 2);
    cases.push_back({"local, dedup", v,
                     with(with(transfer(v), local), {{"MNoAuthArgument", "--def-local=0"},
                                                     {"MDeviceIdArgument", "--device-id=dev-7"},
                                                     {"MRestoreLocation", "/home/ann/Restored/Laptop/"}})});
  }
  {
    // Written out in full because rsync shares too little with transfer(): it has no password,
    // key, bandwidth or temp entries. It is also the one case that uses the logged user name, so
    // "JDoe.Typed" becomes "jdoe.typed", and its target is "::dunmeer" instead of "::home".
    auto v = values(2, 3);
    cases.push_back({"online, rsync",
                     v,
                     {{"MCluPath", v.executablePath},
                      {"MChkCancelArgument", "--chk-cancel=" + v.workFolder + "intCancel"},
                      {"MProgressForRsyncArgument", "--progress"},
                      {"MV", "-v"},
                      {"MT", "-t"},
                      {"MCompress", "--compress"},
                      {"MBlockSize", "--block-size=30720"},
                      {"MXmlOutputrgument", "--xml-output"},
                      {"MUserAtServer", "jdoe.typed@store.example::dunmeer/"},
                      {"MRestoreLocation", "/home/ann/Restored/Laptop/"},
                      {"MPortArgument", "--port=443"}}});
  }
  for (const Case& c : cases) {
    const EngineArgumentTable table = RestoreArgumentTable::setRestoreArguments(c.values);
    // EXPECT rather than ASSERT, so one wrong table does not hide the results of the cases after
    // it.
    EXPECT_EQ(table.entries(), c.expected) << c.name;
  }
}

// The storage service gets the destination exactly as given, while the other types append a folder
// and a closing slash. With an empty computer name the folder is userName with its capitals kept,
// "JDoe", not the lower-case form used for the server.
TEST(RestoreArgumentTableTest, TheFilesGoBelowTheComputersFolderExceptForTheStorageService) {
  struct Case {
    int serverType;
    std::string mpcName;
    std::string location;
  };
  const Case cases[] = {
      {0, "Laptop", "/home/ann/Restored"},         {1, "Laptop", "/home/ann/Restored/Laptop/"},
      {2, "Laptop", "/home/ann/Restored/Laptop/"}, {3, "Laptop", "/home/ann/Restored/Laptop/"},
      {3, "", "/home/ann/Restored/JDoe/"},  // rsync without a computer folder: the account's name
  };
  for (const Case& c : cases) {
    auto v = values(2, c.serverType);
    v.mpcName = c.mpcName;
    EXPECT_EQ(RestoreArgumentTable::restoreLocation(v), c.location) << c.serverType << " " << c.mpcName;
  }
  // Only the user part is put in lower case, and no path follows "::home"; the tables add the
  // engine's folder after it.
  EXPECT_EQ(RestoreArgumentTable::userAtServer("JDoe", "store.example"), "jdoe@store.example::home");
}

}  // namespace
}  // namespace velmor::daemon::restore_arguments_test
