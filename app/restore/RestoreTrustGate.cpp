/*
 * Runs each request to the account service on a worker thread and turns its answer into what the
 * code window shows and which callback fires. The request methods pass a lambda to waitFor, which
 * builds a new TrustedDeviceCheck on the worker and blocks its caller in a local event loop until
 * the result is ready. That loop still delivers timers and queued calls, so waiting_ turns away a
 * request begun inside another. The window's signals lead back into trustDevice,
 * resendCodeOnExpiry and windowFinished, and validated_ carries the outcome from the second-last
 * step to the last.
 */
#include "app/restore/RestoreTrustGate.h"

#include <QEventLoop>
#include <QWidget>
#include <thread>
#include <vector>

#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::app {

RestoreTrustGate::RestoreTrustGate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.random) options_.random = [] { return DKUtility::randomDataOfLength(16); };
}

// The window may belong to a parent that deleted it earlier; the QPointer is then null, and
// deleting null does nothing.
RestoreTrustGate::~RestoreTrustGate() { delete window_.data(); }

template <typename Result>
Result RestoreTrustGate::waitFor(std::function<Result(TrustedDeviceCheck& check)> request) {
  QPointer<RestoreTrustGate> self(this);
  waiting_ = true;
  if (options_.setBusy) options_.setBusy(true);
  if (window_) window_->setControlsEnabled(false);
  std::vector<std::string> lines;
  Result result{};
  QEventLoop loop;
  // The transport, key and random source are copied in, so the worker does not read options_. The
  // lines and the result are captured by reference: the worker alone writes them, and they are
  // read after join, so they need no lock.
  std::thread worker([&, transport = options_.transport, key = options_.fieldKey, random = options_.random] {
    TrustedDeviceCheck check(transport, key, random, [&lines](const std::string& line) { lines.push_back(line); });
    result = request(check);
    // Queued, so that a worker finishing before exec begins still ends the loop: the event waits
    // until the loop runs, whereas a direct quit at that moment would be lost.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  if (!self) return result;
  waiting_ = false;
  if (options_.trace) {
    for (const auto& line : lines) options_.trace(line);
  }
  if (options_.setBusy) options_.setBusy(false);
  if (window_) window_->setControlsEnabled(true);
  return result;
}

int RestoreTrustGate::checkForTrustedIP() {
  if (waiting_) {
    failureReason_ = "A request to the account service is still under way.";
    return TrustedDeviceCheck::kFailure;
  }
  // The account is read here on the calling thread and copied into the request, so the callback
  // never runs on the worker.
  const TrustedDeviceCheck::Account account = options_.account ? options_.account() : TrustedDeviceCheck::Account{};
  const auto answer = waitFor<std::pair<int, std::string>>([account](TrustedDeviceCheck& check) {
    const int trust = check.checkForTrustedIP(account);
    // The reason is taken along with the answer because the check lives on the worker's stack and
    // is gone once the request ends.
    return std::pair<int, std::string>(trust, check.failureReason());
  });
  failureReason_ = answer.second;
  return answer.first;
}

bool RestoreTrustGate::sendTrustedOTPToEmail(bool resend) {
  if (waiting_) return false;
  struct Mailing {
    bool sent = false;
    std::string error;
    std::optional<std::string> email;
  };
  const TrustedDeviceCheck::Account account = options_.account ? options_.account() : TrustedDeviceCheck::Account{};
  const Mailing mailing = waitFor<Mailing>([account, resend](TrustedDeviceCheck& check) {
    Mailing m;
    m.sent = check.sendTrustedOTPToEmail(account, resend, m.error, m.email);
    return m;
  });
  // Opening comes before the title and the error are set, since showTwoFAWindow calls
  // clearMessages. A window already visible is left as it stands.
  if (!resend && !windowVisible()) showTwoFAWindow();
  if (!window_) return mailing.sent;
  if (mailing.email) window_->updateTitleWithEmail(*mailing.email);
  if (!mailing.sent) window_->verificationCodeError(mailing.error);
  return mailing.sent;
}

bool RestoreTrustGate::windowVisible() const { return window_ && window_->isVisible(); }

void RestoreTrustGate::bringWindowToFront() {
  if (!window_) return;
  window_->raise();
  window_->activateWindow();
}

void RestoreTrustGate::showTwoFAWindow() {
  validated_ = false;
  // The window is built once and shown again for later codes; connecting on each showing would run
  // every slot several times for one signal.
  if (!window_) {
    QWidget* parent = options_.parentWindow ? options_.parentWindow() : nullptr;
    window_ = new TrustedDeviceWindow(options_.clock ? options_.clock : platform::Clock::real(), parent);
    window_->setWindowModality(Qt::ApplicationModal);
    connect(window_, &TrustedDeviceWindow::trustRequested, this, &RestoreTrustGate::trustDevice);
    connect(window_, &TrustedDeviceWindow::resendRequested, this, &RestoreTrustGate::resendCodeOnExpiry);
    connect(window_, &QDialog::finished, this, &RestoreTrustGate::windowFinished);
  }
  window_->clearMessages();
  window_->setupTwoFactorComponents();
  window_->adjustSize();
  const QRect frame = widgets::DKUtility::centerFrameForWindow(*window_);
  if (!frame.isEmpty()) window_->setGeometry(frame);
  window_->show();
}

// A refused code leaves the window open for another try, with the service's error if it gave one.
void RestoreTrustGate::trustDevice(const QString& code) {
  if (waiting_ || !window_) return;
  const TrustedDeviceCheck::Account account = options_.account ? options_.account() : TrustedDeviceCheck::Account{};
  struct Validation {
    bool accepted = false;
    std::string error;
  };
  const Validation validation = waitFor<Validation>([account, code = code.toStdString()](TrustedDeviceCheck& check) {
    Validation v;
    v.accepted = check.validateOtpCode(account, code, v.error);
    return v;
  });
  if (!window_) return;
  if (!validation.accepted) {
    if (!validation.error.empty()) window_->verificationCodeError(validation.error);
    return;
  }
  // Set before accept, which emits finished and so runs windowFinished before returning; set
  // later, the good code would be taken for an abandoned restore.
  validated_ = true;
  window_->accept();
}

void RestoreTrustGate::resendCodeOnExpiry(bool fromExpiredBox) {
  if (waiting_ || !window_) return;
  // A failure has already put its error in the window, and waitFor has switched the controls back
  // on, so the expired case below has to switch them off again.
  const bool sent = sendTrustedOTPToEmail(true);
  if (!window_) return;
  if (sent) {
    window_->verificationSuccessMessage(TrustedDeviceCheck::kResent);
    window_->setupTwoFactorComponents();
  } else if (fromExpiredBox) {
    // The expired box's failed resend leaves the code controls off; Cancel stays on.
    window_->setControlsEnabled(false);
  }
}

// The dialog's result is ignored and validated_ decides. It is cleared before the callback, so the
// next closing starts from false.
void RestoreTrustGate::windowFinished(int /*result*/) {
  if (validated_) {
    validated_ = false;
    if (options_.accepted) options_.accepted();
    return;
  }
  if (options_.abandoned) options_.abandoned();
}

}  // namespace velmor::app
