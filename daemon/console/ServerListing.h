// Rebuilds an account's record database from the server. Older accounts: the service builds the listing
// ("filelist_final.ldb") on the server after a listing request; the run waits for it, downloads it with
// rsync through a verified TLS tunnel (never in the clear), removes the listing files from the server,
// reads the file into a fresh listing database and merges. Storage-service accounts: a search run of the
// storage utility over the account's folder gives the rows. The record database is replaced only after a
// complete listing (rsync ended well, the file read to its end, no refusal of the account, the listing
// database there); every other outcome leaves it as it was. The waits are long (minutes) and stoppable.
// One object per run; run() on the record-database update's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

// The TLS tunnel the listing download goes through; its far end's chain and name are checked.
class ListingTunnel {
 public:
  virtual ~ListingTunnel() = default;
  // The local port of a running, verified tunnel to server; nullopt (error set) when none could be made.
  virtual std::optional<std::uint16_t> open(const std::string& server, std::string& error) = 0;
  virtual void close() = 0;
};

class ServerListing {
 public:
  // The service's hosts, from the machine settings.
  struct Hosts {
    std::vector<std::string> primaryWeb;  // the two primary web hosts
    std::string webdav;                   // takes their listing requests
    std::string script;                   // answers their readiness questions
    static Hosts fromSettings();
  };

  struct Rsync {
    std::string program;
    std::vector<std::string> arguments;
    std::string password;  // reaches the child alone, as RSYNC_PASSWORD
  };

  struct Services {
    // One HTTPS request; the reply body, nullopt on failure.
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    // The listing request, which the service may take hours to answer: sent so that stop ends it at once
    // (a run that ends never waits for it). Unset: send.
    std::function<std::optional<std::string>(const HttpRequest&, const std::atomic<bool>& stop)> sendStoppable;
    // The service-domain check in front of each listing script; unset passes. A failed check is written
    // to interfaceTrace and stops that step.
    std::function<bool()> domainIsValid;
    std::function<void(const std::string&)> interfaceTrace;
    // A wait of the run, cut short once stop is set; tests wait not at all. Returns false when the run is
    // to stop.
    std::function<bool(std::chrono::milliseconds, const std::atomic<bool>& stop)> wait;
    std::function<int(const Rsync&)> runRsync;  // exit status
    std::shared_ptr<ListingTunnel> tunnel;      // none: no download
    // Runs the storage utility's search below a server path and hands its output lines to take in pieces
    // (the listing of a whole account may be far larger than memory allows); false when the run failed,
    // wrote error text or its output could not be read to the end.
    using SearchPiece = std::function<void(std::string_view piece)>;
    std::function<bool(const std::string& serverPath, const SearchPiece& take)> search;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(const std::string&)> trace;
  };

  struct Account {
    std::string name;
    std::string userName;  // "User Name" of the details
    std::string password;
    std::string webServer;    // "WebDAVServer"
    bool isW2Account = false;  // served by the older web hosts: the short listing script
    std::string rsyncServer;  // "Server IP"
    bool storageService = false;
    std::string machineFolder;  // storage-service accounts backing up under a machine folder
    std::string listingFolder, recordFolder;
    std::string downloadFolder, fileList, errorFile, cancelFile;
    std::string rsyncProgram;
  };

  enum class Outcome { merged, refused, notReady, downloadFailed, incomplete, searchFailed, mergeFailed };

  ServerListing(Services services, Hosts hosts);
  ~ServerListing();

  Outcome run(const Account& account);

  static std::string listingHost(std::string_view webServer, const Hosts& hosts);
  static std::string readinessHost(std::string_view webServer, const Hosts& hosts);
  // A readiness reply: trimmed, not empty, its second ":"-separated field exactly "yes".
  static bool isReady(std::string_view reply);
  static std::vector<std::string> rsyncArguments(const Account& account, std::uint16_t tunnelPort);

  static constexpr int kListingRetries = 6;
  static constexpr int kInitiationPasses = 3;
  static constexpr int kFinalAsks = 25;
  static constexpr int kRsyncRuns = 4;
  static constexpr std::size_t kPieceBytes = 16384;
  // A search line longer than this names no file the service keeps: it is skipped, never gathered.
  static constexpr std::size_t kMaxSearchLineBytes = 64 * 1024;

 private:
  Outcome olderRoute(const Account& account);
  Outcome storageRoute(const Account& account);
  void listingRequests(const Account& account);
  bool waitForInitiation(const Account& account);
  bool waitForFinalListing(const Account& account);
  bool download(const Account& account);
  void deleteListingFilesFromServer(const Account& account);
  void markListingFilesRows(const Account& account);
  bool wait(std::chrono::milliseconds duration);
  // The service-domain check of one step; false (the message traced) when the step must not go on.
  bool domainAllows(const char* failure) const;
  void trace(const std::string& line) const;

  Services services_;
  Hosts hosts_;
  std::atomic<bool> invalidAccount_{false};
  std::atomic<bool> listingGivenUp_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace velmor::daemon
