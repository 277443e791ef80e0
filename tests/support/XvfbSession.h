// A private X display for window tests: starts Xvfb on a display number it picks itself (-displayfd), and on
// request a session bus of the test's own; takes PNG screenshots of a window, or of the whole screen, into
// <build>/tests/app/screenshots/. Everything it started is stopped when it goes. Tests that need it skip
// with the reason start() gives when Xvfb is missing. One thread at a time.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class XvfbSession {
 public:
  // Set in a test program run again under the display by rerunSelf().
  static constexpr const char* kUnderXvfbVariable = "VELMOR_TEST_UNDER_XVFB";

  // A display of the given size; nullptr with the reason when Xvfb is missing or does not start.
  static std::unique_ptr<XvfbSession> start(std::string& whyNot, int width = 1280, int height = 800);
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  // ":N".
  const std::string& display() const { return display_; }
  // Starts a dbus-daemon --session of the test's own once; its address, empty when none could start.
  std::string startSessionBus();
  // What a program on this display needs: DISPLAY, the xcb platform of Qt and the session bus when started.
  std::map<std::string, std::string> environment() const;

  // The path of a screenshot of that name in <build>/tests/<area>/screenshots, its folder made.
  static std::string screenshotPath(const std::string& name, const std::string& area = "app");
  // Saves a PNG of the window (0: the whole screen); its path, or empty with the reason.
  std::string screenshot(const std::string& name, unsigned long windowId, std::string& error,
                         const std::string& area = "app") const;
  // The windows whose title matches the pattern (xdotool's regular expression), visible ones only.
  std::vector<unsigned long> findWindowsByName(const std::string& pattern) const;
  // The same by the windows' class (a tray icon's window carries its program's).
  std::vector<unsigned long> findWindowsByClass(const std::string& pattern) const;
  // Runs xdotool on this display with the arguments; its exit status.
  int xdotool(const std::vector<std::string>& arguments) const;
  // Where a window stands on the screen and its size; nullopt when xdotool cannot tell.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Geometry> windowGeometry(unsigned long windowId) const;

  // Runs this test program again on the display, only the tests of the filter, with kUnderXvfbVariable
  // set; the program's exit status (0 when those tests passed). Its output goes to this one's.
  int rerunSelf(const std::string& gtestFilter) const;
  static bool runningUnderXvfb();

  // The program's path in PATH, or empty.
  static std::string findProgram(const std::string& name);

 private:
  XvfbSession() = default;
  std::vector<unsigned long> findWindows(const std::string& field, const std::string& pattern) const;
  std::string run(const std::vector<std::string>& argv, int& status) const;

  pid_t xvfb_ = 0;
  pid_t bus_ = 0;
  std::string display_;
  std::string busAddress_;
};

}  // namespace testsupport
