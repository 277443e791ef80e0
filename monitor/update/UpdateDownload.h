// Downloads an update's installer image and its detached signature from the update download host (one of
// the service's pinned hosts) into the user's own update folder: the image as <folder>/<stem>/<name>,
// written under a temporary name and renamed once complete and verified, the signature (fetched first)
// beside it as <name>.sig. The image must verify (Ed25519, the signing key of the settings); one that does
// not, or a download that fails or is cancelled, leaves neither file. Blocking: run it on a worker. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmor::monitor {

class UpdateDownload {
 public:
  // The largest image taken (the daemon takes no larger one either).
  static constexpr std::uint64_t kMaxImageBytes = std::uint64_t{512} << 20;
  static constexpr std::size_t kMaxSignatureBytes = 4 * 1024;
  // Progress goes to its callback at most this often (and once at the end).
  static constexpr std::chrono::milliseconds kProgressInterval{100};
  // The image's bytes are handed to the disk for write-back every this many, as they arrive.
  static constexpr std::uint64_t kWriteBackBytes = std::uint64_t{8} << 20;

  struct Options {
    std::string host;         // "UpdateDownloadHost"
    std::string updateFolder; // the user's update folder (standardized)
    std::string setupName;    // must be an image name (UpdateNames::isImageName)
    std::optional<std::string> signingPublicKey;
    // Bytes received and expected (0 when the server gives no length), from the worker.
    std::function<void(double received, double total)> progress;
    std::function<bool()> cancelled;
    std::function<void(const std::string&)> trace;
  };
  struct Result {
    bool ok = false;
    std::string error;      // why not, for the trace
    std::string imagePath;  // where the verified image lies
  };

  static Result run(const Options& options);
  // "https://<host>/ruderazid/<name>"; empty for a host that is not a service host or a name that is not
  // an image name.
  static std::string imageUrl(const std::string& host, const std::string& setupName);
  // The progress window's amount text: B, KB or MB received of the total in MB; GB from 1,000,000,000 on.
  static std::string amountText(double received, double total);
};

}  // namespace velmor::monitor
