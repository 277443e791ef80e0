#include "app/remote/UtilityArguments.h"

#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"

namespace velmor::app {

UtilityArguments::Account UtilityArguments::Account::fromUser(const User& user) {
  return Account{user.userName(), user.zTSServerIP(), user.port(), user.encodedPwd(), user.encodedPrivKey()};
}

UtilityArguments::UtilityArguments(Account account, ProxyController proxy, UserRunFolder::WorkFolder folder)
    : account_(std::move(account)), proxy_(std::move(proxy)), workFolder_(std::move(folder)) {}

std::unique_ptr<UtilityArguments> UtilityArguments::make(Account account, ProxyController proxy,
                                                         std::string& error) {
  auto folder = UserRunFolder::WorkFolder::make("utility-", error);
  if (!folder) return nullptr;
  std::unique_ptr<UtilityArguments> made(new UtilityArguments(std::move(account), std::move(proxy), std::move(*folder)));
  made->secrets_ = std::make_unique<UtilitySecretFiles>(made->workFolder_->path());
  const auto password = made->secrets_->write("password", made->account_.encodedPassword, error);
  if (!password) return nullptr;
  const auto key = made->secrets_->write("key", made->account_.encodedPrivateKey, error);
  if (!key) return nullptr;
  made->pwd_ = "--password-file=" + *password;
  made->key_ = "--pvt-key=" + *key;
  return made;
}

std::unique_ptr<UtilityArguments> UtilityArguments::forSignedInAccount(
    const std::optional<std::string>& proxySettingsFile, std::string& error) {
  const std::string file =
      proxySettingsFile ? *proxySettingsFile : VDSupportFileManager::vdFileManager().pathForApplicationFile(94);
  return make(Account::fromUser(User::sharedUser()), ProxyController::initWithProxyDetailsFilePath(file), error);
}

std::string UtilityArguments::dev(std::string_view deviceId) { return "--device-id=" + std::string(deviceId); }

std::string UtilityArguments::list(std::string_view path) { return "--files-from=" + std::string(path); }

std::string UtilityArguments::target(std::string_view rest) const { return targetInModule("home", rest); }

std::string UtilityArguments::targetInModule(std::string_view module, std::string_view rest) const {
  std::string user = account_.userName;
  for (char& c : user)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return user + "@" + account_.serverAddress + "::" + std::string(module) + std::string(rest);
}

}  // namespace velmor::app
