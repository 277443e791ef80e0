// The trusted-device check as the Restore tab meets it: asks the account web service whether this
// computer is trusted, mails the one-time code and opens the code window, validates the code typed there
// and, once the service accepted it, lets the restore that waited go out; a window closed without a good
// code abandons that restore. The requests run on a worker while a local event loop keeps the windows
// painting, the caller's controls and the window's disabled meanwhile; their trace lines are written on the
// main thread once the request ended. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/restore/TrustedDeviceCheck.h"
#include "app/restore/TrustedDeviceWindow.h"

class QWidget;

namespace velmor::app {

class RestoreTrustGate : public QObject {
  Q_OBJECT

 public:
  struct Options {
    TrustedDeviceCheck::Transport transport;
    std::string fieldKey;  // the key shared with the service; never logged
    TrustedDeviceCheck::Random random;  // the system's random bytes when unset
    // The signed-in account's name and password, read at each request.
    std::function<TrustedDeviceCheck::Account()> account;
    std::shared_ptr<platform::Clock> clock;
    std::function<void(const std::string& line)> trace;
    // Disables the caller's controls while a request is under way.
    std::function<void(bool busy)> setBusy;
    // The window the code window is centred on and modal to; none for a window of its own.
    std::function<QWidget*()> parentWindow;
    // The service accepted the code: the waiting restore goes out.
    std::function<void()> accepted;
    // The window closed without an accepted code: the waiting restore is abandoned.
    std::function<void()> abandoned;
  };

  explicit RestoreTrustGate(Options options, QObject* parent = nullptr);
  ~RestoreTrustGate() override;

  // 1 trusted, 2 not trusted, 0 failure; the failure's reason in words after a 0.
  int checkForTrustedIP();
  const std::string& failureReason() const { return failureReason_; }
  // Mails a code; a first mailing opens the code window whatever its result, with the error shown when it
  // failed. Answers whether the code was mailed.
  bool sendTrustedOTPToEmail(bool resend);
  bool windowVisible() const;
  void bringWindowToFront();
  TrustedDeviceWindow* window() const { return window_; }

 private:
  // Runs one request off the main thread and waits for it with a local event loop.
  template <typename Result>
  Result waitFor(std::function<Result(TrustedDeviceCheck& check)> request);
  void showTwoFAWindow();
  void trustDevice(const QString& code);
  void resendCodeOnExpiry(bool fromExpiredBox);
  void windowFinished(int result);

  Options options_;
  QPointer<TrustedDeviceWindow> window_;
  std::string failureReason_;
  bool validated_ = false;
  bool waiting_ = false;
};

}  // namespace velmor::app
