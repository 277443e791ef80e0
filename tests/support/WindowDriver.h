// Drives the real programs' windows on a private display from outside, as a person does, with the mouse and
// the keyboard (xdotool), and keeps pictures of what the person sees under <build>/tests/<area>/screenshots.
// Places are those of a main window at a fixed size (so rows and buttons are where its layout puts them).
// Every wait has a deadline, a bound against a test hanging and not a measure of speed. One thread.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "tests/support/XvfbSession.h"

namespace testsupport {

class WindowDriver {
 public:
  // Pictures are named <prefix><name>.png in the area's screenshot folder.
  WindowDriver(const XvfbSession& display, std::string prefix, std::string area)
      : display_(display), prefix_(std::move(prefix)), area_(std::move(area)) {}

  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  // The local time of day as a person types it into a time field ("HH:MM:SS").
  static std::string typedClock(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    char typed[16];
    std::strftime(typed, sizeof typed, "%H:%M:%S", &fields);
    return typed;
  }

  void setMain(unsigned long window) { main_ = window; }
  unsigned long main() const { return main_; }

  // A click (button 1, or 3 for the context menu) at a place of the main window.
  void click(int x, int y, int button = 1) const {
    ASSERT_EQ(display_.xdotool({"mousemove", "--window", std::to_string(main_), std::to_string(x), std::to_string(y),
                                "click", std::to_string(button)}),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  void key(const std::string& keys) const {
    ASSERT_EQ(display_.xdotool({"key", "--delay", "80", keys}), 0) << keys;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void type(const std::string& text) const { ASSERT_EQ(display_.xdotool({"type", "--delay", "30", text}), 0); }
  // Typed through xdotool's standard input, so a password stays off its command line.
  void typeSecret(const std::string& text) const {
    platform::Process typing(XvfbSession::findProgram("xdotool"), {"type", "--delay", "30", "--file", "-"});
    typing.setEnvironment(display_.environment());
    typing.setStandardInput(text);
    typing.setTimeout(std::chrono::seconds(30));
    ASSERT_EQ(typing.run().exitStatus, 0);
  }
  void focus(unsigned long window) const {
    display_.xdotool({"windowactivate", "--sync", std::to_string(window)});
    display_.xdotool({"windowfocus", "--sync", std::to_string(window)});
  }
  void focusMain() const { focus(main_); }

  // A window of that title other than the main window, waited for; 0 when none came or givenUp said so.
  unsigned long otherWindow(const std::string& title, std::chrono::milliseconds limit,
                            const std::function<bool()>& givenUp = {}) const {
    unsigned long found = 0;
    waitFor(
        [&] {
          for (unsigned long window : display_.findWindowsByName(title))
            if (window != main_) found = window;
          return found != 0 || (givenUp && givenUp());
        },
        limit);
    return found;
  }

  // The whole screen, as the person sees it.
  void shot(const std::string& name) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    EXPECT_FALSE(display_.screenshot(prefix_ + name, 0, error, area_).empty()) << error;
  }
  // The main window alone; a null picture when none could be taken.
  QImage windowPicture(const std::string& name) const {
    std::string error;
    const std::string path = display_.screenshot(prefix_ + name, main_, error, area_);
    EXPECT_FALSE(path.empty()) << error;
    return path.empty() ? QImage() : QImage(QString::fromStdString(path));
  }

 private:
  const XvfbSession& display_;
  std::string prefix_;
  std::string area_;
  unsigned long main_ = 0;
};

}  // namespace testsupport
