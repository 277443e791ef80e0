#include <gtest/gtest.h>

#include <string>

#include "daemon/engine/UnreportedListedFiles.h"

namespace velmor::daemon {
namespace {

// A listed file and a report of it meet under one key however the two spell the name: the output's names
// lack the list's leading "/", error lines bracket or quote them, and a restore's list doubles the "/" after
// the searched folder, which a utility may report with one.
TEST(UnreportedListedFiles, AListedNameAndItsReportShareOneKey) {
  struct Case {
    const char* listed;
    const char* reported;
  };
  const Case cases[] = {
      {"/Users/ann/a.txt", "Users/ann/a.txt"},
      {"/Users/ann/a.txt", "[/Users/ann/a.txt]"},
      {"/Users/ann/a.txt", "\"/Users/ann/a.txt\""},
      {"/Docs//x.txt", "/Docs/x.txt"},
      {"/Docs//sub/y.txt", "Docs/sub//y.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listed) + " / " + c.reported);
    EXPECT_EQ(UnreportedListedFiles::keyOf(c.listed), UnreportedListedFiles::keyOf(c.reported));
  }
  // Names that differ by more than the spelling of their separators stay apart.
  EXPECT_NE(UnreportedListedFiles::keyOf("/Docs/x.txt"), UnreportedListedFiles::keyOf("/Docs/x.txt2"));
  EXPECT_NE(UnreportedListedFiles::keyOf("/a b/x"), UnreportedListedFiles::keyOf("/a/b/x"));
  EXPECT_EQ(UnreportedListedFiles::keyOf("///"), "");
}

// The utility's words for a run's trouble are its first line that names no file; lines about one file and
// the sums of files not sent say nothing of the cause.
TEST(UnreportedListedFiles, TheUtilitysWordsAreItsFirstLineNamingNoFile) {
  struct Case {
    const char* text;
    const char* words;
  };
  const Case cases[] = {
      {"Permission denied\n", "Permission denied"},
      {"vdzts error:  Permission denied\r\n", "Permission denied"},
      {"IOERROR [/home/ann/a.txt], : Input/output error\nNo space left on device\n", "No space left on device"},
      {"rsync: change_dir \"/x\" failed: No such file or directory (2)\n", ""},
      {"\n  \nvdzts error: some files could not be transferred\n", ""},
      {"skipping non-regular file home/ann/pipe\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnreportedListedFiles::generalErrorWords(c.text), c.words);
  }
  EXPECT_EQ(UnreportedListedFiles::generalErrorWords(std::string(500, 'x')).size(), 203u) << "cut, with \"...\"";
  // The words win over what the exit status alone would say.
  EXPECT_EQ(UnreportedListedFiles::failureReason(12, "Permission denied"), "Reason : Permission denied");
  EXPECT_EQ(UnreportedListedFiles::failureReason(0), "Reason : The storage utility ended without reporting the file");
}

}  // namespace
}  // namespace velmor::daemon
