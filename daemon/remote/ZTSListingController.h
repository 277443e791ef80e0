// One listing of the console's tree view of a local backup: the direct sub-folders and then the files of
// one folder of the account's local index database on the chosen drive, as console item lines (names
// escaped). The account is the one the profile's last sign-in names (else the channel's); the drive is the
// profile's chosen local backup drive, taken only while it is a volume mounted now. One controller serves
// one request; startListing() runs the query on a thread of its own and hands the answer over once.
// Safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "daemon/remote/PageCommandContext.h"

namespace velmor::daemon {

class ZTSListingController : public std::enable_shared_from_this<ZTSListingController> {
 public:
  // "###" when the database cannot be opened; "ERROR" when no answer came.
  static constexpr const char* kFailed = "###";
  static constexpr const char* kError = "ERROR";

  // pause: the wrapper's waits; empty means real sleeps.
  explicit ZTSListingController(PageCommandContext context, LocalVDDatabaseWrapper::Pause pause = {});

  void setPathRoot(std::string root) { rootPath_ = std::move(root); }
  const std::string& rootPath() const { return rootPath_; }

  // Every "//" made "/" in one pass, then one leading and one trailing "/" removed.
  static std::string removeLeadTrailSlash(std::string path);
  // The account whose index is listed.
  std::string accountName() const;
  // The listing now, on the calling thread.
  std::string listing();
  // The listing on a thread of its own; answer is called once with its text.
  void startListing(std::function<void(const std::string&)> answer);
  // The listing of a fresh controller, waited for at most `deadline`; "ERROR" for "###" or no answer.
  static std::string listingWithin(PageCommandContext context, const std::string& root,
                                   std::chrono::milliseconds deadline, LocalVDDatabaseWrapper::Pause pause = {});

 private:
  PageCommandContext context_;
  LocalVDDatabaseWrapper::Pause pause_;
  std::string rootPath_;
};

}  // namespace velmor::daemon
