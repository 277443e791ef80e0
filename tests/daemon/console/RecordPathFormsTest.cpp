#include <gtest/gtest.h>

#include "daemon/console/RecordPathForms.h"

namespace {

using velmor::daemon::RecordPathForms;

TEST(RecordPathForms, FormsTranslateBothWays) {
  struct Case {
    const char* server;
    bool storageService;
    const char* record;
  };
  const Case cases[] = {
      {"/MyMac/Users/ann/Documents/O'Neil.txt", false, "\\\\MyMac\\Users\\ann\\Documents\\O''Neil.txt"},
      {"/a/b\\c.txt", true, "\\\\a\\b!%c.txt"},
      {"/", false, "\\\\"},
      {"/x/''/y", false, "\\\\x\\''''\\y"},
      {"/\xc3\xa9t\xc3\xa9/%_", false, "\\\\\xc3\xa9t\xc3\xa9\\%_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(RecordPathForms::recordForm(c.server, c.storageService), c.record);
    EXPECT_EQ(RecordPathForms::serverForm(c.record, c.storageService), c.server);
  }
  // Looked up, two leading slashes give the record form of one; the plain record form keeps three.
  EXPECT_EQ(RecordPathForms::lookupForm("//Users/ann", false), "\\\\Users\\ann");
  EXPECT_EQ(RecordPathForms::lookupForm("/Users/a\\b", true), "\\\\Users\\a!%b");
  EXPECT_EQ(RecordPathForms::recordForm("//Users/ann", false), "\\\\\\Users\\ann");
  // A relative text gets one leading backslash only.
  EXPECT_EQ(RecordPathForms::windowsConversion("MyMac/a"), "\\MyMac\\a");
  EXPECT_EQ(RecordPathForms::serverForm("", false), "");
}

TEST(RecordPathForms, MachineFolderIsAddedAndRemovedOnlyWhenThereIsOne) {
  struct Case {
    const char* path;
    const char* folder;
    const char* removed;
  };
  const Case cases[] = {
      {"/MyMac/Users/ann", "MyMac", "/Users/ann"},
      {"/MyMac", "MyMac", "/"},
      {"/MyMac/", "MyMac", "/"},
      {"/MyMac//a", "MyMac", "/a"},
      {"/MyMac/Users/ann", "", "/MyMac/Users/ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RecordPathForms::removingMachineFolder(c.path, c.folder), c.removed);
  }
  EXPECT_EQ(RecordPathForms::addingMachineFolder("/Users/ann", "MyMac"), "/MyMac/Users/ann");
  EXPECT_EQ(RecordPathForms::addingMachineFolder("/Users/ann", ""), "/Users/ann");
}

TEST(RecordPathForms, BackupEntriesTakeTheMachineAndSubAccountFoldersInFront) {
  struct Case {
    const char* path;
    const char* machineFolder;
    const char* subAccount;
    bool storageService;
    const char* record;
  };
  const Case cases[] = {
      {"/Users/ann", "MyMac", "/Sub", false, "\\\\Sub\\MyMac\\Users\\ann"},
      {"/Users/ann", "", "", false, "\\\\Users\\ann"},
      {"/Users/ann", "MyMac", "", false, "\\\\MyMac\\Users\\ann"},
      {"/Users/ann/", "", "/Sub/", false, "\\\\Sub\\Users\\ann"},
      // Two leading slashes keep three backslashes in this form.
      {"//Users/ann", "", "", false, "\\\\\\Users\\ann"},
      {"/Users/ann/a\\b.txt", "", "", true, "\\\\Users\\ann\\a!%b.txt"},
      {"/Users/ann/it's", "", "", false, "\\\\Users\\ann\\it''s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RecordPathForms::backupEntryForm(c.path, c.machineFolder, c.subAccount, c.storageService), c.record);
  }
  EXPECT_EQ(RecordPathForms::joiningComponents("/", "a"), "/a");
  EXPECT_EQ(RecordPathForms::joiningComponents("/a/", "/b/"), "/a/b");
  EXPECT_EQ(RecordPathForms::joiningComponents("/a", ""), "/a");
}

}  // namespace
