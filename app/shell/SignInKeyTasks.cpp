/*
 * Encodes the account's secrets into the shared User record, keeps its keys and checksums, and
 * runs the slow server queries in the background. The encoded texts are cached, and the key store
 * draws on the same cache through a callback. fetchServerDBType reads the encoded password and key
 * back from User, so encodeSecrets has to run before it. Background answers return through the
 * main queue and are checked against alive_ before they touch this object.
 */
#include "app/shell/SignInKeyTasks.h"

#include <algorithm>
#include <cctype>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"

namespace velmor::app {
SignInKeyTasks::SignInKeyTasks(Context context, StorageUtilityCommands::Options utility,
                               std::shared_ptr<const LoginSecrets> secrets, std::string localUser)
    : context_(std::move(context)),
      utilityOptions_(std::move(utility)),
      utility_([this] {
        // This reads utilityOptions_ and context_, which are declared before utility_ in the class
        // and so are initialised first; that order must stay. The trace goes into a copy, leaving
        // utilityOptions_ as it was given.
        StorageUtilityCommands::Options options = utilityOptions_;
        options.trace = context_.trace;
        return options;
      }()),
      keys_(std::move(secrets), std::move(localUser)) {}

// A block already queued on the main queue then finds either an expired pointer or false, and
// leaves the object alone.
SignInKeyTasks::~SignInKeyTasks() { *alive_ = false; }

StorageUtilityCommands::Options SignInKeyTasks::utilityFromResource() {
  StorageUtilityCommands::Options options;
  options.executable = DKLocalizedPath("ExecuterPathZTS");
  options.workFolder = DKLocalizedPath("UtilityWorkFolderPath");
  options.encodePrefix = DKLocalizedString("StringEncodePrefix");
  const std::string seconds = DKLocalizedString("UtilityCommandTimeoutSeconds");
  // At most five digits reach stoi, so the largest value is 99999 and cannot overflow. "300" gives
  // 300 seconds; "", "-5" or "1.5" keeps the default time-out.
  if (!seconds.empty() && seconds.size() < 6 &&
      std::all_of(seconds.begin(), seconds.end(), [](unsigned char c) { return std::isdigit(c); }))
    options.timeout = std::chrono::seconds(std::stoi(seconds));
  return options;
}

std::function<void(const std::string&)> SignInKeyTasks::traceFromAnyThread() const {
  std::weak_ptr<bool> alive = alive_;
  auto trace = context_.trace;
  // The function holds copies and no pointer to this object, so a background run may call it after
  // the object has gone; the line is then dropped on the main queue.
  return [alive, trace](const std::string& line) {
    platform::DispatchQueue::main()->async([alive, trace, line] {
      if (const auto living = alive.lock(); living && *living && trace) trace(line);
    });
  };
}

std::string SignInKeyTasks::encoded(const std::string& text) {
  if (auto it = encodings_.find(text); it != encodings_.end()) return it->second;
  const bool cluForm = context_.account.isZTS || context_.account.isDedup;
  return encodings_[text] = utility_.executeEncodeCmd(text, cluForm);
}

void SignInKeyTasks::encodeSecrets() {
  // The cache is keyed by the text alone, while the encoding also depends on the account's kind,
  // so a new sign-in starts it empty.
  encodings_.clear();
  const auto& details = context_.userDetails();
  const auto given = details.find("EPassword");
  User& user = User::sharedUser();
  user.setEncodedPwd(given != details.end() && !given->second.stringValue().empty()
                         ? given->second.stringValue()
                         : encoded(context_.account.Password));
  user.setEncodedPvtKey(encoded(context_.account.PrivateKey));
}

void SignInKeyTasks::setEncryptionDetails() {
  // A text that encodeSecrets has already encoded comes from the cache without another run of the
  // utility.
  keys_.setEncryptionDetails(context_.account.UserName, context_.userDetails(),
                             [this](const std::string& text) { return encoded(text); });
}

void SignInKeyTasks::createCheckSums(const Files& files) {
  const std::string& user = context_.account.UserName;
  keys_.createCheckSums(
      user, {files.keyChecksum,
             files.accountFolder.empty() ? std::string() : files.accountFolder + "/" + user + ".chk"});
}

void SignInKeyTasks::fetchServerDBType() {
  // The run may take its whole time-out: it goes to the background and the answer comes back here.
  StorageUtilityCommands::Options run = utilityOptions_;
  run.trace = traceFromAnyThread();
  const std::string name = context_.account.UserName;
  const std::string server = context_.account.ZTSServerIP;
  // The account's values are copied here on the main thread, so the background block never reads
  // User or context_.
  const std::string password = User::sharedUser().encodedPwd();
  const std::string key = User::sharedUser().encodedPrivKey();
  std::weak_ptr<bool> alive = alive_;
  platform::DispatchQueue::global()->async([this, alive, run, name, server, password, key] {
    const bool isNew = StorageUtilityCommands(run).fetchServerDBType(name, server, password, key);
    platform::DispatchQueue::main()->async([this, alive, isNew, name] {
      const auto living = alive.lock();
      // An answer for an account that has signed out since counts for nothing.
      if (!living || !*living || context_.account.UserName != name) return;
      User::sharedUser().setIsNewDBZTSUser(isNew);
      if (context_.serverDatabaseKnown) context_.serverDatabaseKnown();
    });
  });
}

void SignInKeyTasks::updateUserMachineDetails(const std::string& host, MachineDetailsReport::Details details,
                                              const std::string& proxySettings) {
  auto trace = traceFromAnyThread();
  platform::DispatchQueue::global()->async([host, details = std::move(details), proxySettings, trace] {
    MachineDetailsReport::updateUserMachineDetails(host, details, proxySettings, trace);
  });
}

}  // namespace velmor::app
