// The account's private key as the daemon and the storage utility take it after a sign-in: the key, its
// encoded form and the local destination's key as the user's keychain items (never files in the clear),
// and the two checksum files the daemon compares before it uses the key: the digest of the encoded key
// and that of the account's name. Failed writes are ignored. Stateless apart from the store it is given;
// safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/foundation/LoginSecrets.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class AccountKeyStore {
 public:
  struct Files {
    std::string keyChecksum;      // file id 105 + "ENCL.chk"
    std::string accountChecksum;  // file id 55 + "/<account>.chk"
  };
  using Encoder = std::function<std::string(const std::string& text)>;

  AccountKeyStore(std::shared_ptr<const LoginSecrets> secrets, std::string localUser);

  // With "pvtkey" in the details: the key and the local destination's key are kept, and the key's encoding;
  // without one, the encoding of the text "pvtkey" only.
  void setEncryptionDetails(const std::string& account, const platform::PlistDict& userDetails,
                            const Encoder& encode) const;
  // The digests of the encoded key kept for the account and of the account's name.
  void createCheckSums(const std::string& account, const Files& files) const;

 private:
  std::shared_ptr<const LoginSecrets> secrets_;
  std::string localUser_;
};

}  // namespace velmor::app
