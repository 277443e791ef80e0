/*
 * Edits this computer's name on the server, from typed text to stored name. Typing passes through
 * textDidChange, and saveMPCName checks the field's text and sends it to the daemon. A server
 * rename blocks in updateMPCNameCLUCommand on the calling thread, then finishUpdate on the main
 * queue stores the name or restores the old one. The two sides share inProgress_: while it is set,
 * showName leaves the field alone.
 */
#include "app/prefs/ComputerNickName.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/prefs/PrefsTexts.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/SettingsFiles.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/NickUpdateArguments.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// UTF-8 bytes after the first of a character have the form 10xxxxxx. In é (C3 A9), A9 masked with
// C0 gives 80 and is a continuation; C3 gives C0 and starts the character.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The whole character of a UTF-8 text that holds the byte at index.
std::string characterAt(const std::string& text, std::size_t index) {
  // The index must lie inside the text. In "aé", index 2 is the second byte of é: start steps back
  // to 1, end stops at 3, and both bytes are returned.
  std::size_t start = index;
  while (start > 0 && isContinuationByte(text[start])) --start;
  std::size_t end = start + 1;
  while (end < text.size() && isContinuationByte(text[end])) ++end;
  return text.substr(start, end - start);
}

// Works byte by byte through unsigned char, because std::tolower is undefined for negative values
// other than EOF.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The texts are matched anywhere in the error. "The request timed out" is also what
// updateMPCNameCLUCommand sets itself when it stops a run, so the two wordings must stay the same.
bool isNetworkFailure(const std::string& error) {
  for (const char* text : {"Network is unreachable", "The request timed out", "Could not connect to the server"})
    if (error.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

ComputerNickName::Files ComputerNickName::Files::fromResource(const std::string& account) {
  Files files;
  files.multiplePCState = SettingsFiles::configured(VDSupportFileManager::vdFileManager().pathForApplicationFile(24));
  if (!account.empty())
    files.deviceInfo = SettingsFiles::configured(platform::Paths::standardize(platform::format(DKLocalizedString("DeviceInfoPath"), account)));
  files.proxySettings = SettingsFiles::configured(platform::Paths::standardize(DKLocalizedString("ProxySetting")));
  files.utility = DKLocalizedString("ExecuterPathZTS");
  files.secretsFolder = SettingsFiles::configured(platform::Paths::join(platform::Paths::homeDirectory(), ".local/share/velmor/NickUpdate"));
  return files;
}

ComputerNickName::ComputerNickName(Files files, PrefsHost& host, std::function<Account()> account)
    : files_(std::move(files)), host_(host), account_(std::move(account)) {}

// A missing name or one that is not a string gives the machine's name; a stored empty string is
// returned as it is.
std::string ComputerNickName::storedName() const {
  const PlistDict entry = SettingsFiles::readEntry(files_.multiplePCState, host_.accountUserName());
  const PlistValue* name = SettingsFiles::find(entry, "MultipleMacFolderName");
  return name && name->asString() ? *name->asString() : DKUtility::machineName();
}

void ComputerNickName::mpcNamefromFile() { showName(storedName()); }

void ComputerNickName::showName(const std::string& stored) {
  if (inProgress_.load()) return;
  const Shown name = shown(stored);
  // The field's text keeps the whole name even when a shortened one is shown, so the ellipsis does
  // not end up in a saved name.
  fieldText_ = name.toolTip.empty() ? name.text : name.toolTip;
  // A copy, so that the queued call below does not depend on this object or on a callback replaced
  // meanwhile.
  auto show = show_;
  if (!show) return;
  auto main = platform::DispatchQueue::main();
  if (main->isCurrent())
    show(name);
  else
    main->async([show, name] { show(name); });
}

// Counts characters, not bytes, so a cut does not split a UTF-8 sequence. With a limit of 50, head
// is 24 and tail 25, and the ellipsis makes up the 50. A name of 60 characters keeps its first 24
// and those from index 35 on.
ComputerNickName::Shown ComputerNickName::shown(const std::string& name) {
  std::vector<std::size_t> starts;  // the byte index of each character
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!isContinuationByte(name[i])) starts.push_back(i);
  if (starts.size() <= kShownCharacters) return {name, {}};
  const std::size_t head = (kShownCharacters - 1) / 2;
  const std::size_t tail = kShownCharacters - 1 - head;
  return {name.substr(0, starts[head]) + "\xE2\x80\xA6" + name.substr(starts[starts.size() - tail]), name};
}

std::string ComputerNickName::serverName(std::string_view typed) const {
  const std::string name = DKUtility::getRemoteFolderName(typed);
  return name.empty() ? DKUtility::machineName() : name;
}

std::optional<std::string> ComputerNickName::refusal(std::string_view typed) {
  if (typed.empty()) return std::nullopt;  // the machine's name stands in
  if (!platform::Paths::isSingleComponent(typed)) return PrefsTexts::text(kRefusal);
  return std::nullopt;
}

bool ComputerNickName::saveMPCName() {
  const std::string account = host_.accountUserName();
  if (account.empty() || refusal(fieldText_)) return false;
  const std::string name = serverName(fieldText_);
  // Checked again, because the name made from the typed text can differ from the text that refusal
  // has passed.
  if (!platform::Paths::isSingleComponent(name)) return false;
  // The computer-folder file is root's: the daemon stores the name, which the field shows meanwhile.
  host_.sendData(AccountSettingChange::computerFolder(host_.consoleUserName(), account,
                                                      {{"EnableMultipleMacBackupKey", PlistValue("1")},
                                                       {"MultipleMacFolderName", PlistValue(name)}})
                     .message(),
                 0);
  showName(name);
  return true;
}

// Finds the character just typed by comparing with the previous text. From "abc" to "abxc" the
// first difference is at 2, so x is checked; from "ab" to "abc" the old text is a full prefix and
// the last character is taken. If validateText leaves nothing of it, the previous text is kept.
// Dedup-server accounts and a text that has not grown skip the check.
std::string ComputerNickName::textDidChange(const std::string& text) {
  std::string kept = text;
  if (!host_.isDedupServer() && text.size() > oldMPCName_.size()) {
    std::size_t at = 0;
    while (at < oldMPCName_.size() && oldMPCName_[at] == text[at]) ++at;
    const std::string typed = at == oldMPCName_.size() ? characterAt(text, text.size() - 1) : characterAt(text, at);
    if (DKUtility::validateText(typed).empty()) kept = oldMPCName_;
  }
  oldMPCName_ = kept;
  fieldText_ = kept;
  return kept;
}

// An unknown device id still gives the option, with an empty value. The last argument is the
// remote target, with the user name in lower case.
std::vector<std::string> ComputerNickName::arguments(const std::string& name, const std::string& passwordFile,
                                                     const std::string& keyFile,
                                                     const ProxyController& proxy) const {
  const Account account = account_ ? account_() : Account{};
  const auto device = SettingsFiles::read(files_.deviceInfo);
  const PlistValue* deviceId = device ? SettingsFiles::find(*device, "device_id") : nullptr;
  const NickUpdateArguments system = NickUpdateArguments::current();
  return {"--nick-update",
          "--password-file=" + passwordFile,
          "--pvt-key=" + keyFile,
          "--xml-output",
          "--nick-name=" + name,
          account.port,
          "--encode",
          "--device-id=" + (deviceId ? deviceId->stringValue() : std::string()),
          proxy.proxyArgument(),
          system.os,
          system.location,
          lowered(account.userName) + "@" + account.serverAddress + "::home/"};
}

void ComputerNickName::updateMPCNameCLUCommand(bool flag, const std::string& name) {
  // Returns before inProgress_ is set, so a refused name does not block the field.
  if (!platform::Paths::isSingleComponent(name)) return;
  inProgress_.store(true);
  const Account account = account_ ? account_() : Account{};
  std::optional<std::string> error;
  bool hasOutput = false;
  {
    std::error_code made;
    std::filesystem::create_directories(files_.secretsFolder, made);
    ::chmod(files_.secretsFolder.c_str(), 0700);
    UtilitySecretFiles::sweep(files_.secretsFolder);
    UtilitySecretFiles secrets(files_.secretsFolder);
    std::string failure;
    const auto passwordFile = secrets.write("password", account.encodedPassword, failure);
    const auto keyFile = secrets.write("pvtkey", account.encodedPrivateKey, failure);
    // Both files are needed; if either is missing the utility is not started, and the failure goes
    // the same way as an error of the run.
    if (!passwordFile || !keyFile) {
      error = failure.empty() ? std::string("no secret files") : failure;
    } else {
      auto command = std::make_shared<VDCommandExcecuter>();
      command->setCommandString(files_.utility);
      // One read of the proxy record gives the option and the password that goes with it.
      const auto proxy = ProxyController::initWithProxyDetailsFilePath(files_.proxySettings);
      command->setCommandArguments(arguments(name, *passwordFile, *keyFile, proxy));
      command->setEnvironment(proxy.proxyEnvironment());
      // Shared with the timer, which may fire after this method has returned. The weak pointer
      // keeps the timer from holding on to a finished command: lock then gives null and nothing is
      // stopped.
      auto timedOut = std::make_shared<std::atomic<bool>>(false);
      const std::weak_ptr<VDCommandExcecuter> running = command;
      platform::DispatchQueue::global()->asyncAfter(timeout_, [running, timedOut] {
        if (auto target = running.lock(); target && target->terminate()) timedOut->store(true);
      });
      pid_t pid = 0;
      const auto output = command->excecute(error, pid);
      hasOutput = output.has_value();
      // Replaces whatever the stopped utility reported, so that finishUpdate treats it as a
      // network failure.
      if (timedOut->load()) error = "The request timed out";
    }
  }  // the secret files go here, before the result is handled
  // Cleared before finishUpdate is queued, since showName would otherwise return early and the
  // field would not get the result.
  inProgress_.store(false);
  // An empty error text counts as no error here and in finishUpdate. The trace gets at most 512
  // bytes of it.
  if (error && !error->empty())
    host_.trace("update mpc name error :===" + error->substr(0, 512));
  // The call holds a plain this, so the object must still exist when the main queue runs it.
  platform::DispatchQueue::main()->async([this, flag, error, hasOutput] { finishUpdate(flag, error, hasOutput); });
}

void ComputerNickName::finishUpdate(bool flag, const std::optional<std::string>& error, bool hasOutput) {
  if (error && !error->empty()) {
    // The stored name comes back into the field after a network failure; after other errors the
    // field stays as it is.
    if (isNetworkFailure(*error)) mpcNamefromFile();
    return;
  }
  // A run without output is not taken as a success, so nothing is stored.
  if (!hasOutput) return;
  // Worked out before saveMPCName, which rewrites the field's text through showName.
  const bool changed = !oldMPCName_.empty() && oldMPCName_ != serverName(fieldText_);
  saveMPCName();
  host_.refreshRestore("MPCUpdated");
  // With the flag set, the server details are updated just when the name differs from the one last
  // edited; without it, after any successful rename.
  if (!flag || changed) host_.updateDetailsServer("Settings");
}

}  // namespace velmor::app
