#include "daemon/console/ServerListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/Settings.h"
#include "daemon/console/ListingMerge.h"
#include "daemon/console/ServerDeletionForms.h"
#include "daemon/console/ServerListingParser.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace server_listing_detail {

using namespace std::chrono_literals;
constexpr auto kListingRetryWait = 180s;
constexpr auto kReadinessWait = 300s;
constexpr auto kRsyncRetryWait = 180s;
constexpr auto kListingTimeout = std::chrono::seconds(7200);
constexpr auto kScriptTimeout = std::chrono::seconds(900);

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The rows of search output that arrives in pieces, written a batch at a time: only a line at a time is held.
class SearchRows {
 public:
  explicit SearchRows(ListingMerge& merge) : merge_(merge) {}

  void take(std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t end = piece.find('\n');
      const std::string_view part = piece.substr(0, end);
      if (!skipping_) {
        line_.append(part);
        if (line_.size() > ServerListing::kMaxSearchLineBytes) {
          skipping_ = true;
          line_.clear();
        }
      }
      if (end == std::string_view::npos) return;
      endLine();
      piece.remove_prefix(end + 1);
    }
  }
  // The end of the output; false when a write of rows failed.
  bool finish() {
    endLine();
    flush();
    return written_;
  }

 private:
  void endLine() {
    if (!skipping_)
      if (auto row = ServerListingParser::searchRowOfLine(line_, true)) rows_.push_back(std::move(*row));
    skipping_ = false;
    line_.clear();
    if (rows_.size() >= ServerListingParser::kLinesPerWrite) flush();
  }
  void flush() {
    if (!rows_.empty() && !merge_.writeRows(rows_)) written_ = false;
    rows_.clear();
  }

  ListingMerge& merge_;
  std::string line_;
  bool skipping_ = false;
  bool written_ = true;
  std::vector<ListedRow> rows_;
};

std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = trimmed(text.substr(start, end - start));
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

HttpRequest getRequest(const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = kScriptTimeout;
  return request;
}

}  // namespace server_listing_detail

ServerListing::Hosts ServerListing::Hosts::fromSettings() {
  auto& settings = Settings::shared();
  Hosts hosts;
  hosts.primaryWeb = server_listing_detail::commaList(settings.text("PrimaryWebHosts", ""));
  hosts.webdav = settings.text("WebDAVHost", "");
  hosts.script = settings.text("ScriptHost", "");
  return hosts;
}

ServerListing::ServerListing(Services services, Hosts hosts) : services_(std::move(services)), hosts_(std::move(hosts)) {}

ServerListing::~ServerListing() = default;

void ServerListing::trace(const std::string& line) const {
  if (services_.trace) services_.trace(line);
}

bool ServerListing::wait(std::chrono::milliseconds duration) {
  if (stopping_) return false;
  if (services_.wait && !services_.wait(duration, stopping_)) stopping_ = true;
  return !stopping_;
}

bool ServerListing::domainAllows(const char* failure) const {
  if (!services_.domainIsValid || services_.domainIsValid()) return true;
  if (services_.interfaceTrace) services_.interfaceTrace(failure);
  return false;
}


std::string ServerListing::listingHost(std::string_view webServer, const Hosts& hosts) {
  for (const auto& primary : hosts.primaryWeb)
    if (primary == webServer && !hosts.webdav.empty()) return hosts.webdav;
  return std::string(webServer);
}

std::string ServerListing::readinessHost(std::string_view webServer, const Hosts& hosts) {
  for (const auto& primary : hosts.primaryWeb)
    if (primary == webServer && !hosts.script.empty()) return hosts.script;
  if (webServer.substr(0, 3) != "web") return std::string(webServer);
  std::string host;
  for (std::size_t i = 0; i < webServer.size();) {
    if (webServer.substr(i, 3) == "web") {
      host += "app";
      i += 3;
    } else {
      host += webServer[i++];
    }
  }
  return host;
}

bool ServerListing::isReady(std::string_view reply) {
  const std::string text = server_listing_detail::trimmed(reply);
  if (text.empty()) return false;
  const std::size_t first = text.find(':');
  if (first == std::string::npos) return false;
  const std::size_t second = text.find(':', first + 1);
  return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1) == "yes";
}

std::vector<std::string> ServerListing::rsyncArguments(const Account& account, std::uint16_t tunnelPort) {
  return {"--compress",
          "-v",
          "-t",
          "--timeout=200",
          "--port=" + std::to_string(tunnelPort),
          "--e=" + account.errorFile,
          "--progress",
          "--block-size=30720",
          "--files-from=" + account.fileList,
          "--chk-cancel=" + account.cancelFile,
          "--",  // the module's operand begins with the account's name, which may begin with "-"
          SSLTunnelConfiguration::moduleThroughTunnel(account.userName),
          account.downloadFolder};
}

void ServerListing::listingRequests(const Account& account) {
  if (!domainAllows("Proxy Failure: send list script failed.")) return;
  const std::string host = listingHost(account.webServer, hosts_);
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host +
                (account.isW2Account ? "/cgi-bin/localdb_list_files_server.cgi"
                                               : "/cgi-bin/localdb_list_files_server_long.cgi");
  request.timeout = server_listing_detail::kListingTimeout;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // Each value encoded on its own, so no character of a name or password can add a field.
  request.body = "user=" + ServerDeletionForms::formValue(account.userName) +
                 "&passwd=" + ServerDeletionForms::formValue(account.password);
  for (int attempt = 0; attempt <= kListingRetries && !stopping_; ++attempt) {
    if (attempt > 0) {
      trace("Listing Retrying : " + std::to_string(attempt));
      if (!wait(server_listing_detail::kListingRetryWait)) return;
    }
    // Each request's reply is read on its own.
    const auto reply = services_.sendStoppable ? services_.sendStoppable(request, stopping_)
                       : services_.send        ? services_.send(request)
                                               : std::nullopt;
    if (stopping_) return;
    if (reply) {
      if (reply->find("Invalid") != std::string::npos) invalidAccount_ = true;
      trace(invalidAccount_ ? "Listing request answered: the account is refused" : "Listing request answered");
      return;
    }
  }
  listingGivenUp_ = true;
}

bool ServerListing::waitForInitiation(const Account& account) {
  if (!domainAllows("Proxy Failure: check for listing script failed.")) return false;
  const std::string base = "https://" + readinessHost(account.webServer, hosts_) + "/cgi-bin/ldb_file_present.cgi?user=" +
                           ServerDeletionForms::formValue(account.userName);
  for (int pass = 0; pass < kInitiationPasses; ++pass) {
    if (invalidAccount_ || listingGivenUp_ || stopping_) return false;
    for (const char* num : {"&num=1", "&num=2"}) {
      const auto reply = services_.send ? services_.send(server_listing_detail::getRequest(base + num)) : std::nullopt;
      if (reply && isReady(*reply)) return true;
    }
    if (!wait(server_listing_detail::kReadinessWait)) return false;
  }
  return false;
}

bool ServerListing::waitForFinalListing(const Account& account) {
  if (!domainAllows("Proxy Failure: perform listing script fialed")) return false;
  const std::string url = "https://" + listingHost(account.webServer, hosts_) + "/cgi-bin/ldb_file_present.cgi?user=" +
                          ServerDeletionForms::formValue(account.userName) + "&num=2";
  for (int ask = 0; ask < kFinalAsks; ++ask) {
    if (invalidAccount_ || stopping_) return false;
    const auto reply = services_.send ? services_.send(server_listing_detail::getRequest(url)) : std::nullopt;
    if (reply && isReady(*reply)) return true;
    if (!wait(server_listing_detail::kReadinessWait)) return false;
  }
  return false;
}

bool ServerListing::download(const Account& account) {
  std::error_code ec;
  std::filesystem::create_directories(account.recordFolder, ec);
  std::filesystem::create_directories(account.downloadFolder, ec);
  if (!platform::SecureFile::writeAtomically(account.fileList, "filelist_final.ldb", 0600).ok()) return false;
  if (!services_.tunnel || !services_.runRsync) {
    trace("Listing: no secure channel for the listing download; the record database stays as it is");
    return false;
  }
  std::string error;
  const auto port = services_.tunnel->open(account.rsyncServer, error);
  if (!port) {
    trace("Listing: the secure channel could not be opened (" + error + "); the listing is not downloaded");
    return false;
  }
  bool done = false;
  for (int run = 0; run < kRsyncRuns && !done && !stopping_; ++run) {
    Rsync rsync{account.rsyncProgram, rsyncArguments(account, *port), account.password};
    if (services_.runRsync(rsync) == 0) {
      done = true;
    } else if (!wait(server_listing_detail::kRsyncRetryWait)) {
      break;
    }
  }
  services_.tunnel->close();
  return done;
}

void ServerListing::deleteListingFilesFromServer(const Account& account) {
  if (!services_.send || !domainAllows("Proxy Failure: delete script failed.")) return;
  const auto requests = ServerDeletionForms::requestsFor(account.userName, account.password, account.webServer,
                                                         account.isW2Account, {"filelist_final.ldb", "filelist.ldb"});
  if (!requests) {
    trace("Listing: the account name and password leave no room for a path in a delete request");
    return;
  }
  for (const auto& request : *requests) services_.send(request);
}

void ServerListing::markListingFilesRows(const Account& account) {
  VDDatabaseWrapper changes;
  changes.setPause([](auto) {});
  std::string error;
  if (!changes.initializeDatabaseAtPath(account.recordFolder, account.name, false, &error)) return;
  changes.beginTransaction();
  changes.deleteRecord("\\\\filelist_final.ldb", false, false);
  changes.deleteRecord("\\\\filelist.ldb", false, false);
  changes.commitTransaction();
  changes.unInitializeDatabase();
}

ServerListing::Outcome ServerListing::olderRoute(const Account& account) {
  ListingMerge merge(account.listingFolder, account.recordFolder, account.name);
  if (!merge.createListingDatabase()) return Outcome::mergeFailed;
  deleteListingFilesFromServer(account);
  invalidAccount_ = false;
  listingGivenUp_ = false;
  // The listing request may take hours to answer; the waits go on meanwhile and read its outcome.
  std::thread request([this, &account] {
    try {
      listingRequests(account);
    } catch (const std::exception& e) {
      trace(std::string("Listing request failed: ") + e.what());
      listingGivenUp_ = true;
    }
  });
  // However the run ends, the request's retries stop waiting and its thread is joined.
  struct Join {
    std::thread& t;
    std::atomic<bool>& stopping;
    ~Join() {
      stopping = true;
      t.join();
    }
  } join{request, stopping_};

  const auto cleanup = [&] {
    for (const std::string& path :
         {account.fileList, platform::Paths::join(account.downloadFolder, "filelist_final.ldb"), account.errorFile})
      platform::SecureFile::remove(path);
  };
  if (!waitForInitiation(account) || !waitForFinalListing(account)) {
    stopping_ = true;
    merge.discard();
    return invalidAccount_ ? Outcome::refused : Outcome::notReady;
  }
  const bool downloaded = download(account);
  deleteListingFilesFromServer(account);
  if (!downloaded) {
    cleanup();
    merge.discard();
    return Outcome::downloadFailed;
  }
  // The file is read to its end; anything short of that merges nothing.
  ServerListingParser parser([&](const std::vector<ListedRow>& rows) { merge.writeRows(rows); }, false);
  const std::string file = platform::Paths::join(account.downloadFolder, "filelist_final.ldb");
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  bool readWhole = static_cast<bool>(fd);
  std::string piece(kPieceBytes, '\0');
  while (readWhole) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0) {
      readWhole = false;
      break;
    }
    if (n == 0) break;
    parser.didReadData(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  parser.finish();
  cleanup();
  if (!readWhole || parser.invalidAccount() || parser.cutShort()) {
    merge.discard();
    return parser.invalidAccount() ? Outcome::refused : Outcome::incomplete;
  }
  if (invalidAccount_) {
    merge.discard();
    return Outcome::refused;
  }
  markListingFilesRows(account);
  return merge.merge(services_.now ? services_.now() : std::chrono::system_clock::now()) ? Outcome::merged
                                                                                          : Outcome::mergeFailed;
}

ServerListing::Outcome ServerListing::storageRoute(const Account& account) {
  ListingMerge merge(account.listingFolder, account.recordFolder, account.name);
  if (!merge.createListingDatabase()) return Outcome::mergeFailed;
  const std::string path = account.machineFolder.empty() ? "/" : "/" + account.machineFolder;
  server_listing_detail::SearchRows rows(merge);
  const bool searched =
      services_.search && services_.search(path, [&rows](std::string_view piece) { rows.take(piece); });
  const bool written = rows.finish();
  if (!searched) {
    trace("Listing: no complete search of " + path + "; the record database stays as it is");
    merge.discard();
    return Outcome::searchFailed;
  }
  if (!written) {
    merge.discard();
    return Outcome::mergeFailed;
  }
  return merge.merge(services_.now ? services_.now() : std::chrono::system_clock::now()) ? Outcome::merged
                                                                                          : Outcome::mergeFailed;
}

ServerListing::Outcome ServerListing::run(const Account& account) {
  stopping_ = false;
  return account.storageService ? storageRoute(account) : olderRoute(account);
}

}  // namespace velmor::daemon
