/*
 * Stores the account's key material through the given LoginSecrets and writes digests for
 * comparison. setEncryptionDetails has to come before createCheckSums, which reads back the
 * encoded key that the former stored.
 */
#include "app/shell/AccountKeyStore.h"

#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::app {

// A null store is replaced by a default one, so the methods can use secrets_ without a test.
AccountKeyStore::AccountKeyStore(std::shared_ptr<const LoginSecrets> secrets, std::string localUser)
    : secrets_(secrets ? std::move(secrets) : std::make_shared<const LoginSecrets>()),
      localUser_(std::move(localUser)) {}

void AccountKeyStore::setEncryptionDetails(const std::string& account, const platform::PlistDict& userDetails,
                                           const Encoder& encode) const {
  std::string key;
  if (auto it = userDetails.find("pvtkey"); it != userDetails.end()) key = it->second.stringValue();
  const bool ownKey = !key.empty();
  if (ownKey) {
    secrets_->store(localUser_, account, LoginSecrets::kPrivateKeyFile, key);
    secrets_->store(localUser_, account, LoginSecrets::kLocalPrivateKeyFile, key);
  }
  // Without an encoder an empty text is stored, replacing the account's earlier encoding.
  const std::string encoded = encode ? encode(ownKey ? key : std::string("pvtkey")) : std::string();
  secrets_->store(localUser_, account, LoginSecrets::kEncodedPrivateKeyFile, encoded);
}

void AccountKeyStore::createCheckSums(const std::string& account, const Files& files) const {
  const std::string encoded =
      secrets_->secret(localUser_, account, LoginSecrets::kEncodedPrivateKeyFile).value_or("");
  // An empty path skips its file; mode 0600 limits access to the owner.
  if (!files.keyChecksum.empty())
    platform::SecureFile::writeAtomically(files.keyChecksum, DKUtility::md5HashOfString(encoded), 0600);
  if (!files.accountChecksum.empty())
    platform::SecureFile::writeAtomically(files.accountChecksum, DKUtility::md5HashOfString(account), 0600);
}

}  // namespace velmor::app
