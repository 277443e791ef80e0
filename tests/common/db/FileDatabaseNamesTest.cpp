/*
 * Checks the string helpers that turn a path into the quoted names kept in the file database's
 * rows and join those names back into the path.
 */
#include "common/db/FileDatabaseNames.h"

#include <gtest/gtest.h>

namespace {

using velmor::FileDatabaseNames;

TEST(FileDatabaseNamesTest, NameFormsOfPaths) {
  struct Case {
    const char* path;
    const char* folderRow;
    const char* fileRow;
  };
  // The outer quotes are part of the stored text, which is why the quote inside it's.txt is not
  // doubled.
  for (const Case c : {Case{"/Users/alice/Documents/a.txt", "'/Users/alice/Documents/'", "'a.txt'"},
                       Case{"/a.txt", "'/'", "'a.txt'"}, Case{"/a/it's.txt", "'/a/'", "'it's.txt'"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileDatabaseNames::parentFolderName(c.path), c.folderRow);
    EXPECT_EQ(FileDatabaseNames::fileName(c.path), c.fileRow);
    EXPECT_EQ(FileDatabaseNames::fullPath(c.folderRow, c.fileRow), c.path);
  }
  EXPECT_EQ(FileDatabaseNames::folderName("/"), "'/'");
  EXPECT_EQ(FileDatabaseNames::folderName("/a/b"), "'/a/b/'");
}

TEST(FileDatabaseNamesTest, LabelAndLikeEscaping) {
  EXPECT_EQ(FileDatabaseNames::backupSetLabel("alice"), "Default Backupset_alice");
  // Read without C++ escaping, 50%_off\x becomes 50\%\_off\\x, so the escape character is itself
  // escaped.
  EXPECT_EQ(FileDatabaseNames::escapeLike("50%_off\\x"), "50\\%\\_off\\\\x");
}

}  // namespace
