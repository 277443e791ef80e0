/*
 * Starts real private displays and checks them from outside: by the X socket file, the environment
 * handed to programs and the screenshots written. Both tests skip with the reason start() gave
 * when no display comes up, so a machine that cannot run one reports no failure. The session owns
 * its display, so the first test ends by dropping the session and looking for the socket once
 * more.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

using testsupport::XvfbSession;

// A file of fewer than eight bytes puts the stream in a failed state, so it counts as no PNG
// whatever was read.
bool isPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  return in && head == "\x89PNG\r\n\x1a\n";
}

TEST(XvfbSession, GivesAPrivateDisplayAndStopsIt) {
  std::string whyNot;
  auto session = XvfbSession::start(whyNot, 640, 480);
  if (!session) GTEST_SKIP() << whyNot;
  ASSERT_EQ(session->display().front(), ':');
  // Display ":5" listens on /tmp/.X11-unix/X5.
  const std::string socket = "/tmp/.X11-unix/X" + session->display().substr(1);
  struct stat info {};
  EXPECT_EQ(::stat(socket.c_str(), &info), 0) << socket;
  EXPECT_EQ(session->environment().at("DISPLAY"), session->display());

  const std::string address = session->startSessionBus();
  if (!XvfbSession::findProgram("dbus-daemon").empty()) {
    EXPECT_NE(address.find("unix:"), std::string::npos) << address;
    EXPECT_EQ(session->environment().at("DBUS_SESSION_BUS_ADDRESS"), address);
    EXPECT_EQ(session->startSessionBus(), address);  // one bus per session
  }

  std::string error;
  const std::string shot = session->screenshot("xvfb-session-whole-screen", 0, error);
  ASSERT_FALSE(shot.empty()) << error;
  EXPECT_TRUE(isPng(shot));
  EXPECT_NE(shot.find("/tests/app/screenshots/"), std::string::npos);
  std::remove(shot.c_str());

  session.reset();
  EXPECT_NE(::stat(socket.c_str(), &info), 0) << "the display outlived its session";
}

TEST(XvfbSession, AScreenshotOfAWindowThatDoesNotExistFails) {
  std::string whyNot;
  auto session = XvfbSession::start(whyNot, 320, 240);
  if (!session) GTEST_SKIP() << whyNot;
  std::string error;
  EXPECT_TRUE(session->screenshot("xvfb-session-no-window", 0x7fffff0, error).empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
