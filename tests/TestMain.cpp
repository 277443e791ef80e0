// The main of every test program. Tests find the source tree, the build tree and the shipped settings (the
// database key among them) through the environment; a program started by hand, outside CTest, gets the
// trees it was built from. Values already in the environment win. Widget test programs get one QApplication
// for all their tests, on the offscreen platform unless the environment names another (a test under Xvfb).
#include <gtest/gtest.h>

#ifdef VELMOR_TEST_QT
#include <QApplication>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  ::setenv("VELMOR_TEST_SOURCE_DIR", VELMOR_SOURCE_DIR, 0);
  ::setenv("VELMOR_TEST_BINARY_DIR", VELMOR_BINARY_DIR, 0);
  ::setenv("VELMOR_SETTINGS_FILE", (std::string(VELMOR_SOURCE_DIR) + "/resources/daemon/Settings.plist").c_str(), 0);
  ::testing::InitGoogleTest(&argc, argv);
#ifdef VELMOR_TEST_QT
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
#endif
  const int result = RUN_ALL_TESTS();
  // Work a test started on a background queue may still be ending (a stopped re-index closing its
  // database, a worker's last request); the process leaves without running the libraries' exit handlers
  // under it, which would pull their state away from a thread still in them.
  std::fflush(nullptr);
  std::_Exit(result);
}
