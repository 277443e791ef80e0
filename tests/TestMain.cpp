// The main of every test program. Tests find the source tree, the build tree and the shipped settings (the
// database key among them) through the environment; a program started by hand, outside CTest, gets the
// trees it was built from. Values already in the environment win.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  ::setenv("VELMOR_TEST_SOURCE_DIR", VELMOR_SOURCE_DIR, 0);
  ::setenv("VELMOR_TEST_BINARY_DIR", VELMOR_BINARY_DIR, 0);
  ::setenv("VELMOR_SETTINGS_FILE", (std::string(VELMOR_SOURCE_DIR) + "/resources/daemon/Settings.plist").c_str(), 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
