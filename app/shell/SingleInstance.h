// One VelmorApp per user. The first start holds a lock in the user's runtime folder and listens on a local
// socket beside it; a later start finds the lock held, asks the first over that socket to bring its window
// forward, and ends without a window of its own. The lock is the kernel's (flock), so a start that crashed
// leaves none behind, and the next first start replaces the socket it left. Only the user reaches the folder
// (it is 0700), and the first start reads no more than a short request from the socket. GUI thread only.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <chrono>
#include <functional>
#include <string>

namespace velmor::app {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kLockName = "VelmorApp.lock";
  static constexpr const char* kSocketName = "VelmorApp.socket";
  static constexpr const char* kRaiseRequest = "raise\n";

  enum class Role {
    First,   // this start holds the lock and listens
    Second,  // another start of the user holds it
    Alone,   // no usable runtime folder: this start runs without the check
  };

  // folder: the user's runtime folder (see runtimeFolder()).
  explicit SingleInstance(std::string folder, QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The user's runtime folder as the desktop gives it (XDG_RUNTIME_DIR, else one Qt makes for the user);
  // empty when none is the user's own.
  static std::string runtimeFolder();

  Role claim();
  // Second: asks the first start to bring its window forward; true once the request was delivered, false
  // when the first did not take it within the limit (it may be starting still, so it is asked again).
  bool askFirstToRaise(std::chrono::milliseconds limit);
  // First: what a later start's request does.
  void setRaise(std::function<void()> raise) { raise_ = std::move(raise); }
  // Why claim() answered Alone, or what went wrong; for the trace.
  const std::string& problem() const { return problem_; }

 private:
  void answerOne();

  std::string folder_;
  int lock_ = -1;
  QLocalServer server_;
  std::function<void()> raise_;
  std::string problem_;
};

}  // namespace velmor::app
