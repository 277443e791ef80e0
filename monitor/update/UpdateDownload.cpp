#include "monitor/update/UpdateDownload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <filesystem>

#include "common/foundation/UpdateNames.h"
#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/SignatureVerifier.h"
#include "platform/UniqueFd.h"

namespace velmor::monitor {
namespace download_detail {

// A real folder of the user's (made 0700 when missing), never a link.

bool ensureFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

struct Transfer {
  HttpResult result;
  std::string error;
};

// One GET through the pinned client of at most maxBytes, its bytes handed to sink (false from sink ends the
// transfer).
Transfer get(const std::string& url, std::size_t maxBytes, const std::function<bool()>& cancelled,
             const std::function<void(const HttpResponse&)>& onResponse,
             const std::function<bool(std::string_view)>& sink) {
  const HttpContext context = HttpContext::current();
  HttpRequest request;
  request.url = url;
  request.maxReplyBytes = maxBytes;
  const ProxySettings proxy = ProxySettings::load(context.proxySettingsPath);
  std::optional<std::pair<std::string, std::string>> credentials;
  if (proxy.hasCredentials()) credentials = std::make_pair(proxy.userName, proxy.password);
  TransferOptions options = TransferOptions::forRequest(request, context, proxy, credentials);
  if (context.clientIdentity) options.identity = context.clientIdentity();
  bool refused = false;
  options.shouldCancel = [&] { return refused || (cancelled && cancelled()); };
  options.onResponse = onResponse;
  options.onData = [&](std::string_view bytes) {
    if (!refused && !sink(bytes)) refused = true;
  };
  Transfer transfer;
  transfer.result = CurlTransfer::perform(request, options).result;
  if (transfer.result.error) transfer.error = transfer.result.error->description;
  return transfer;
}

// Whether the first size bytes of the file verify against the signature. The file is mapped read-only;
// nobody but its owner can reach it in the owner's 0700 folder.
bool imageMatches(int fd, std::uint64_t size, const std::string& publicKey, const std::string& signature) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size)
    return false;
  if (size == 0) return platform::SignatureVerifier::verifyEd25519(publicKey, {}, signature);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) return false;
  const bool ok =
      platform::SignatureVerifier::verifyEd25519(publicKey, std::string_view(static_cast<const char*>(mapped), size), signature);
  ::munmap(mapped, size);
  return ok;
}

}  // namespace download_detail

using namespace download_detail;

std::string UpdateDownload::imageUrl(const std::string& host, const std::string& setupName) {
  if (host.empty() || !UpdateNames::isImageName(setupName)) return {};
  QUrl url;
  url.setScheme("https");
  url.setAuthority(QString::fromStdString(host));
  url.setPath("/ruderazid/" + QString::fromStdString(setupName));
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  return url.isValid() && HttpContext::current().isPinnedHost(CurlTransfer::hostOf(text)) ? text : std::string();
}

std::string UpdateDownload::amountText(double received, double total) {
  const double totalMB = total / 1e6;
  if (received < 1e3) return platform::format("%.0lf B of %.1lf MB", received, totalMB);
  if (received < 1e6) return platform::format("%.0lf KB of %.1lf MB", received / 1e3, totalMB);
  if (received < 1e9) return platform::format("%.1lf MB of %.1lf MB", received / 1e6, totalMB);
  return platform::format("%.1lf GB of %.1lf GB", received / 1e9, total / 1e9);
}

UpdateDownload::Result UpdateDownload::run(const Options& options) {
  Result out;
  const std::string url = imageUrl(options.host, options.setupName);
  if (url.empty()) {
    out.error = "the setup name is not an image name or the host is not a service host";
    return out;
  }
  const std::string stem = options.setupName.substr(0, options.setupName.size() - 4);
  const std::string folder = platform::Paths::join(options.updateFolder, stem);
  std::error_code ignored;
  std::filesystem::create_directories(platform::Paths::parent(options.updateFolder), ignored);
  if (!ensureFolder(options.updateFolder) || !ensureFolder(folder)) {
    out.error = "the update folder cannot be made";
    return out;
  }
  const std::string image = platform::Paths::join(folder, options.setupName);
  const std::string signature = image + ".sig";
  const std::string partial = image + ".part";
  platform::SecureFile::remove(signature);
  if (options.trace) options.trace("Download path " + image);

  auto fail = [&](const std::string& why) {
    ::unlink(partial.c_str());
    platform::SecureFile::remove(image);
    platform::SecureFile::remove(signature);
    out.error = why;
    return out;
  };
  // The detached signature first (it is small), so the image can be checked as soon as it is complete.
  if (!options.signingPublicKey) return fail("no signing key is set");
  std::string signatureBytes;
  const auto signatureTransfer =
      get(url + ".sig", kMaxSignatureBytes, options.cancelled, {}, [&](std::string_view bytes) {
        if (signatureBytes.size() + bytes.size() > kMaxSignatureBytes) return false;
        signatureBytes.append(bytes);
        return true;
      });
  if (!signatureTransfer.error.empty()) return fail("no signature: " + signatureTransfer.error);

  // The image, under its temporary name.
  ::unlink(partial.c_str());
  const platform::UniqueFd file(::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail("the image cannot be written");
  double total = 0;
  std::uint64_t received = 0, flushed = 0;
  auto lastReport = std::chrono::steady_clock::now() - kProgressInterval;
  bool writeFailed = false, tooLarge = false;
  const auto transfer = get(
      url, kMaxImageBytes, options.cancelled,
      [&](const HttpResponse& response) {
        if (auto length = response.valueForHTTPHeaderField("Content-Length")) total = std::max(0.0, std::atof(length->c_str()));
      },
      [&](std::string_view bytes) {
        if (received + bytes.size() > kMaxImageBytes) {
          tooLarge = true;
          return false;
        }
        for (std::size_t done = 0; done < bytes.size();) {
          const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
          if (n <= 0) {
            writeFailed = true;
            return false;
          }
          done += static_cast<std::size_t>(n);
        }
        received += bytes.size();
        // Written-back while the transfer goes on, so the closing fsync has little left to do.
        if (received - flushed >= kWriteBackBytes) {
          ::sync_file_range(file.get(), static_cast<off_t>(flushed), static_cast<off_t>(received - flushed),
                            SYNC_FILE_RANGE_WRITE);
          flushed = received;
        }
        const auto now = std::chrono::steady_clock::now();
        if (options.progress && now - lastReport >= kProgressInterval) {
          lastReport = now;
          options.progress(static_cast<double>(received), total);
        }
        return true;
      });
  if (tooLarge) return fail("the image is too large");
  if (!transfer.error.empty() || writeFailed)
    return fail(writeFailed ? "the image cannot be written" : transfer.error);
  if (options.progress) options.progress(static_cast<double>(received), total);

  // Checked from the very file written (mapped, not copied), before it takes its name.
  if (!imageMatches(file.get(), received, *options.signingPublicKey, signatureBytes))
    return fail("the image's signature does not match");
  if (::fsync(file.get()) != 0 || ::rename(partial.c_str(), image.c_str()) != 0) return fail("the image cannot be kept");
  if (!platform::SecureFile::writeAtomically(signature, signatureBytes, 0600)) return fail("the signature cannot be kept");
  out.ok = true;
  out.imagePath = image;
  return out;
}

}  // namespace velmor::monitor
