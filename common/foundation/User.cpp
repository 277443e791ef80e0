#include "common/foundation/User.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "common/foundation/Settings.h"
#include "common/foundation/urlEncode.h"
#include "platform/Bundle.h"
#include "platform/SecureFile.h"

namespace velmor {
namespace {

// The bundle's passphrase is a setting; the shipped settings file holds the installation's value.
constexpr const char* kPassphraseSetting = "ClientCertificatePassphrase";

// Whether a root process may use the certificate bundle at path: a regular file of root's that no one else
// can read, since the bundle holds the client's private key.
bool isRootsOwnSecret(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

User& User::sharedUser() {
  static User* const user = new User();  // never destroyed: readers may run until the process ends
  return *user;
}

std::vector<std::uint8_t> User::decodeCertificateData(std::string_view text) {
  const std::string hex = urlEncode::decodePerRequirement(text);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = hexDigit(hex[i]);
    const int low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

bool User::saveCertificateIdentityData() {
  const std::string path = Settings::shared().text(
      "ClientCertificateFile", platform::Bundle::main().localizedValue("ClientCertificateFile").value_or(""));
  if (path.empty()) {
    std::lock_guard lock(mutex_);
    identity_.reset();
    certificateError_.clear();
    return true;
  }
  const std::optional<std::string> passphrase = Settings::shared().text(kPassphraseSetting);
  if (!passphrase) {
    std::lock_guard lock(mutex_);
    identity_.reset();
    certificateError_ = path + ": no passphrase, the setting " + kPassphraseSetting + " is in no settings file";
    return false;
  }
  return loadCertificateIdentity(path, *passphrase);
}

bool User::loadCertificateIdentity(const std::string& path, std::string_view passphrase) {
  std::shared_ptr<const ClientIdentity> identity;
  std::string error;
  platform::SecureFile::Status status;
  if (::geteuid() == 0 && !isRootsOwnSecret(path)) {
    error = path + " is refused: a root process uses only a certificate that is root's own with mode 0600";
  } else if (const std::optional<std::string> content =
                 platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes, &status);
             !content) {
    error = "cannot read " + path + ": " + status.message();
  } else {
    // A DER bundle begins with a SEQUENCE; anything else is taken for the bundle's text form.
    std::vector<std::uint8_t> bytes;
    if (!content->empty() && static_cast<unsigned char>((*content)[0]) == 0x30) {
      bytes.assign(content->begin(), content->end());
    } else {
      std::string_view text = *content;
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      bytes = decodeCertificateData(text);
    }
    if (auto parsed = ClientIdentity::fromPkcs12(bytes, passphrase, error))
      identity = std::make_shared<const ClientIdentity>(std::move(*parsed));
    else
      error = path + ": " + error;
  }
  std::lock_guard lock(mutex_);
  identity_ = identity;
  certificateError_ = error;
  return identity != nullptr;
}

std::shared_ptr<const ClientIdentity> User::getIdentityForCertificate() const {
  std::lock_guard lock(mutex_);
  return identity_;
}

std::string User::certificateError() const {
  std::lock_guard lock(mutex_);
  return certificateError_;
}

void User::resetForTesting() {
  fields_.reset();
  std::lock_guard lock(mutex_);
  identity_.reset();
  certificateError_.clear();
}

}  // namespace velmor
