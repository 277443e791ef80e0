// The client certificate with its private key that HTTP requests present when a server asks for one,
// parsed in memory from a PKCS#12 bundle and handed on as PEM texts (for CURLOPT_SSLCERT_BLOB and
// CURLOPT_SSLKEY_BLOB). Nothing is written to disk. An immutable value; safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

class ClientIdentity {
 public:
  // Parses a DER PKCS#12 bundle protected by passphrase. On failure nullopt, and error says why
  // ("wrong passphrase", "not a PKCS#12 bundle", "no certificate with a private key").
  static std::optional<ClientIdentity> fromPkcs12(std::span<const std::uint8_t> bundle,
                                                  std::string_view passphrase, std::string& error);

  ClientIdentity(const ClientIdentity&) = default;
  ClientIdentity& operator=(const ClientIdentity&) = default;
  ClientIdentity(ClientIdentity&&) = default;
  ClientIdentity& operator=(ClientIdentity&&) = default;
  // Wipes the key text from memory.
  ~ClientIdentity();

  const std::string& certificatePem() const { return certificatePem_; }
  const std::string& privateKeyPem() const { return privateKeyPem_; }
  // The certificate's subject, one line, for log lines.
  const std::string& subject() const { return subject_; }

 private:
  ClientIdentity() = default;

  std::string certificatePem_;
  std::string privateKeyPem_;
  std::string subject_;
};

}  // namespace velmor
