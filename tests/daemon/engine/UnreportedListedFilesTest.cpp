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

}  // namespace
}  // namespace velmor::daemon
