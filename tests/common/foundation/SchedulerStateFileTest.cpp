// The scheduler-state file as the daemon writes it and every program reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/SchedulerStateFile.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

TEST(SchedulerStateFileTest, TheMarkIsAPropertyListAndAnEarlierBuildsBareTextReadsToo) {
  testsupport::TempDir dir;
  const std::string path = dir.file("SchedulerState.plist");
  EXPECT_EQ(SchedulerStateFile::read(path), "0") << "no file: nothing pending";
  ASSERT_TRUE(SchedulerStateFile::write(path, "2"));
  // The whole dictionary is compared, so an additional key would fail too. The mark is stored as a
  // string.
  EXPECT_EQ(platform::PropertyList::readDictionary(path), (platform::PlistDict{{"SchedulerState", "2"}}));
  EXPECT_EQ(SchedulerStateFile::read(path), "2");
  struct Case {
    std::string text, mark;
  };
  // A final newline is dropped. Text that yields no mark, be it empty, 4096 digits long or a
  // property list that breaks off, reads as "0", the same as a missing file.
  const std::vector<Case> cases = {{"0", "0"}, {"3", "3"}, {"2\n", "2"}, {"", "0"},
                                   {std::string(4096, '2'), "0"}, {"<plist><dict><key>", "0"}};
  for (const Case& c : cases) {
    dir.write("SchedulerState.plist", c.text);
    // Cut short because one of the texts is 4096 characters long.
    EXPECT_EQ(SchedulerStateFile::read(path), c.mark) << c.text.substr(0, 20);
  }
}

}  // namespace
}  // namespace velmor
