// Lists the direct content of one folder of the signed-in account through the storage service's web
// interface (a plain folder, a dedup device's folder, or a snapshot up to an end date) and hands the entries
// to a delegate on the main queue. Every listing ends in exactly one delegate call after fileListingDidStart
// (a proxy-gate refusal included), unless it is cancelled: a cancelled listing reports nothing more. Every
// form value is percent-encoded. Made with create(); used from the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/DunmeerEventsXMLParser.h"
#include "common/apphelpers/RemoteEntryRecord.h"
#include "common/http/ScriptURLConnection.h"

namespace velmor::app {

class ZTSRESTListingController;

class ZTSRESTListingControllerDelegateProtocol {
 public:
  virtual ~ZTSRESTListingControllerDelegateProtocol() = default;
  virtual void fileListingDidStart(ZTSRESTListingController& /*controller*/) {}
  virtual void fileListingDidFinishSuccessfully(ZTSRESTListingController& /*controller*/) {}
  virtual void fileListingDidFailWithError(const std::string& /*message*/, ZTSRESTListingController& /*controller*/) {}
};

class ZTSRESTListingController : public ScriptURLConnectionDelegate,
                                 public DunmeerEventsXMLParserDelegate,
                                 public std::enable_shared_from_this<ZTSRESTListingController> {
 public:
  static constexpr const char* kCancelledAccount = "YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT";
  static constexpr const char* kProxyFailure = "Proxy Failure:ZTS listing failed";

  static std::shared_ptr<ZTSRESTListingController> create();

  void setPathRoot(std::string root) { mRootPath_ = std::move(root); }
  const std::string& rootPath() const { return mRootPath_; }
  void setIsDedup(bool dedup) { isDedup_ = dedup; }
  void setIsSnapshot(bool snapshot) { isSnapshot_ = snapshot; }
  void setSnapshotEndDate(std::string date) { snapshotEndDate_ = std::move(date); }
  void setDeviceId(std::string id) { deviceId_ = std::move(id); }
  void setDelegate(std::weak_ptr<ZTSRESTListingControllerDelegateProtocol> delegate) { delegate_ = std::move(delegate); }

  void startListing();
  void cancelListing();

  const std::vector<RemoteEntryRecord>& fileList() const { return mFileList_; }
  bool isRunning() const { return isRunning_; }
  bool isAccountCancelledError() const { return isAccountCancelledError_; }

  // One listed item as the restore view takes it; the date from Pacific time to the local zone.
  static RemoteEntryRecord recordForItem(std::string_view root, const Attributes& item);
  // The same of an entry as the parser reads it (a listing makes one per item, without a copy between).
  static RemoteEntryRecord recordForEntry(std::string_view root, const DunmeerEventsXMLEntry& entry);
  // "yyyy/MM/dd HH:mm:ss" read in Pacific time (daylight saving included), written alike in the format zone;
  // the text unchanged when it does not read.
  static std::string localDateFromPacific(std::string_view text);

  void connectionDidReceivedData(const std::string& data, ScriptURLConnection& connection) override;
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection& connection) override;
  void parsedData(const Attributes& data) override;
  void parsedListingOutput(const std::vector<Attributes>& items) override;
  void takeListingOutput(std::vector<Attributes>& items) override;
  bool takeEntry(const DunmeerEventsXMLEntry& entry) override;
  void parseError(const std::string& error, std::string_view forData) override;

 private:
  ZTSRESTListingController() = default;
  std::string host() const;
  void end(const std::string* failure);

  std::string mRootPath_;
  std::vector<RemoteEntryRecord> mFileList_;
  std::vector<RemoteEntryRecord> pending_;  // the reply's entries until its list ends
  std::unique_ptr<ScriptURLConnection> mConnection_;
  bool isRunning_ = false;
  bool isDedup_ = false;
  bool isSnapshot_ = false;
  std::string snapshotEndDate_;
  std::string deviceId_;
  bool isAccountCancelledError_ = false;
  bool ended_ = true;
  std::weak_ptr<ZTSRESTListingControllerDelegateProtocol> delegate_;
};

}  // namespace velmor::app
