// The application's form of the upload run: its three option lists, the removals of each upload kind,
// the run's own "--o=" and "--e=" files, the own key from the keychain and the list files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/ProxyController.h"
#include "common/logging/Backup.h"
#include "common/logging/UtilitySecretFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor {

namespace backup_application_form {

std::string lowerText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Local time to the second. Runs that start within the same second get equal text, and the number
// added by firstFreeName() keeps their files apart.
std::string dateText() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d-%H-%M-%S", &parts);
  return buffer;
}

// A new file made exclusively (never through a link) with mode 0600; nullopt when it cannot be made.
std::optional<platform::UniqueFd> createExclusive(const std::string& path) {
  // O_EXCL makes the check for an existing name and the creation one step; a link already at that
  // name makes open() fail instead of being followed.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  return fd;
}

// The first free name "<stem><n>" (n from 0) made exclusively; its path, or empty.
std::string firstFreeName(const std::string& stem, platform::UniqueFd* opened = nullptr) {
  // Without "opened" the descriptor closes on return and an empty file stays behind, which holds
  // the name for the program that is given the path.
  for (int n = 0; n < 10000; ++n) {
    const std::string path = stem + std::to_string(n);
    if (auto fd = createExclusive(path)) {
      if (opened) *opened = std::move(*fd);
      return path;
    }
    // Only a taken name is worth the next number; a missing folder or refused permission ends the
    // search at once.
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace backup_application_form

namespace baf = backup_application_form;

void Backup::setLoginSecrets(std::shared_ptr<const LoginSecrets> secrets, std::string localUser) {
  loginSecrets_ = std::move(secrets);
  localUser_ = std::move(localUser);
}

// Makes both files or neither, in the folder of the shared error file. Each name finds its own
// free number, so the two may differ.
bool Backup::makeRunFiles() {
  const std::string folder = platform::Paths::parent(platform::Paths::standardize(errorFiles_));
  const std::string date = baf::dateText();
  outFilePath_ = baf::firstFreeName(folder + "/outFile_" + date + "_");
  errorFilePath_ = baf::firstFreeName(folder + "/errorFile_" + date + "_");
  if (!outFilePath_.empty() && !errorFilePath_.empty()) return true;
  // One of the two may have been made; this deletes it and clears both paths.
  removeRunFiles();
  return false;
}

// Clearing the paths makes a second call harmless and keeps a later run from naming files that are
// gone.
void Backup::removeRunFiles() {
  for (std::string* file : {&outFilePath_, &errorFilePath_}) {
    if (!file->empty()) ::unlink(file->c_str());
    file->clear();
  }
}

// An empty vector gives an empty list file, not nullopt. The file is not one of the run files, so
// removeRunFiles() leaves it in place.
std::optional<std::string> Backup::ListInFile(const std::vector<std::string>& paths) const {
  std::string text;
  // The explicit length 3 brings the null character into the search; built from the literal alone,
  // the view would end before it.
  for (const std::string& path : paths) {
    // A line break would add a line of its own to the list.
    if (path.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) return std::nullopt;
    text += path + "\n";
  }
  const std::string folder = platform::Paths::parent(platform::Paths::standardize(errorFiles_));
  platform::UniqueFd fd;
  const std::string list = baf::firstFreeName(folder + "/Backup_", &fd);
  if (list.empty()) return std::nullopt;
  // write() may take only part of the text, so the loop goes on from the count already written; an
  // interrupted call is repeated from the same place.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A list cut short would look complete and leave files out of the upload, so the partial file
    // is deleted.
    if (n <= 0) {
      ::unlink(list.c_str());
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  return list;
}

std::optional<std::string> Backup::pvtKeySessionFileForUser(const std::string& user, UtilitySecretFiles& secrets,
                                                            std::string& error) const {
  // Without setLoginSecrets() a default store is made for this call.
  const auto store = loginSecrets_ ? loginSecrets_ : std::make_shared<const LoginSecrets>();
  std::optional<std::string> key = store->secret(localUser_, user, LoginSecrets::kPrivateKeyFile);
  if (!key) {
    // An older installation's scrambled key file: read, never written.
    const std::string older = platform::Paths::join(
        platform::Paths::join(platform::Paths::standardize(DKLocalizedString("ApplicationRootFolderPath")), user),
        "DKKey.txt");
    // Reached only when the store has no item. The size limit bounds what is read, and an
    // unreadable file leaves the key unset.
    if (const auto text = platform::SecureFile::readAll(older, platform::SecureFile::kSmallFileBytes))
      key = decryptedString(*text);
  }
  // An empty key is treated like a missing one, so no empty key file is handed to the program.
  if (!key || key->empty()) {
    error = kMissingPrivateKey;
    return std::nullopt;
  }
  return secrets.write("key", *key, error);
}

// Needs makeRunFiles() first, as outFilePath_ and errorFilePath_ go into the arguments. Unlike
// buildInvocation() it changes no member, and each storage-service run gets a password file and
// "--encode", whatever the stored key is.
std::optional<Backup::Invocation> Backup::buildApplicationInvocation(const std::string& listFile,
                                                                     UtilitySecretFiles& secrets, std::string& error) {
  Invocation run;
  const std::string files = platform::format("--files-from=%@", listFile);
  const std::string temp = platform::format("--temp=%@", platform::Paths::parent(listFile));
  const std::string user = baf::lowerText(userName_);

  if (!isZTS_) {
    // The older accounts' plain rsync carries data and login in clear: only through the tunnel.
    if (!isSSL_) {
      error = kPlainRsyncRefused;
      return std::nullopt;
    }
    run.arguments = {"--relative", "-z", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765",
                     "--timeout=900", platform::format("--port=%@", DKLocalizedString("NonSSLPort")),
                     platform::format("--errlog-from=%@", platform::Paths::standardize(errorFiles_)),
                     "--progress",
                     // "--": the module's operand begins with the account's name, which may begin with "-".
                     "--block-size=30720", files, "--", backupSetPath_,
                     SSLTunnelConfiguration::moduleThroughTunnel(user) + serverPath_};
    run.rsyncPassword = password_;
  } else {
    const ProxyController proxy = ProxyController::initWithProxyDetailsFilePath(
        platform::Paths::standardize(DKLocalizedString("ProxySetting")));
    run.environment = proxy.proxyEnvironment();
    const auto passwordFile = secrets.write("password", password_, error);
    if (!passwordFile) return std::nullopt;
    std::string keyArgument;
    if (!isDefaultKey_) {
      std::optional<std::string> keyFile;
      // An absolute path that opens is used where it lies, without a copy. Other text is taken as
      // the key itself, and an empty value leads to the account's stored key.
      if (!privateKey_.empty() && privateKey_.front() == '/' && platform::SecureFile::openForReading(privateKey_).valid()) {
        keyFile = privateKey_;
      } else if (!privateKey_.empty()) {
        keyFile = secrets.write("key", privateKey_, error);
      } else {
        keyFile = pvtKeySessionFileForUser(userName_, secrets, error);
      }
      // The step that failed was given error to fill, so nothing is set here.
      if (!keyFile) return std::nullopt;
      keyArgument = platform::format("--pvt-key=%@", *keyFile);
    }
    // The local options lead the list. serverPath_ is the portable destination as it stands, with
    // no search for the account's folder.
    if (isLocal_) {
      run.arguments = {"--encode", "--no-versions", platform::format("--portable-dest=%@", serverPath_), "--portable",
                       "--enc-opt"};
    }
    for (const char* option :
         {"--attrib-ornt2", "--backup-log", "--relative", "--add-progress", "--timeout=120"})
      run.arguments.push_back(option);
    // A local list already begins with "--encode", so adding it only for remote runs leaves
    // exactly one in either.
    if (!isLocal_) run.arguments.push_back("--encode");
    run.arguments.push_back(port_);
    if (!keyArgument.empty()) run.arguments.push_back(keyArgument);
    // The source folder and the destination come last, in that order, after the options.
    for (const std::string& option :
         {platform::format("--password-file=%@", *passwordFile), platform::format("--o=%@", outFilePath_),
          platform::format("--e=%@", errorFilePath_), std::string("--thumbnail"), proxy.proxyArgument(), temp, files,
          backupSetPath_, platform::format("%@@%@::home%@", user, serverIP_, serverPath_)})
      run.arguments.push_back(option);
  }
  // Matches whole arguments and does nothing when the option is absent, so the same removals can
  // run over the rsync list and the storage-service list.
  auto remove = [&run](const std::string& option) { std::erase(run.arguments, option); };
  if (!uploadFlag_) remove("--backup-log");
  if (!thumbnail_) remove("--thumbnail");
  // In metadata mode a remote run keeps "--attrib-ornt2", "--timeout=120" and "--encode", and the
  // destination is the only operand left.
  if (!imdUpload_) {
    remove("--attrib-ornt2");
  } else {
    // The metadata list names its files itself.
    remove(backupSetPath_);
    remove("--relative");
    remove("--add-progress");
  }
  // Comes after the other flags and overrides them: with the log, thumbnail and metadata flags all
  // set, the three options still go.
  if (timeMachine_)
    for (const char* option : {"--backup-log", "--thumbnail", "--attrib-ornt2"}) remove(option);
  // An empty string, such as an empty proxy argument, would reach the program as an argument of
  // its own, so this runs after the list is complete.
  remove("");
  return run;
}

}  // namespace velmor
