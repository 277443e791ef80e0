#include "daemon/remote/persistentStorageReadWrite.h"

#include <utility>

#include "daemon/core/DaemonTrace.h"

namespace velmor::daemon {
namespace store_detail {

// The connection the store installs later, behind the one its transport was given.
class LateConnector : public ConsoleDatabaseConnector {
 public:
  void set(std::shared_ptr<ConsoleDatabaseConnector> connector) {
    std::lock_guard lock(mutex_);
    connector_ = std::move(connector);
  }
  ConsoleDatabaseReply send(const std::string& url, const velmor::ServerTimeToken& token,
                            ConsoleDatabaseOperation operation, const std::string& table, nlohmann::json request,
                            const nlohmann::json& headers) override {
    std::shared_ptr<ConsoleDatabaseConnector> connector;
    {
      std::lock_guard lock(mutex_);
      connector = connector_;
    }
    if (!connector) {
      ConsoleDatabaseReply none;
      none.error = "no console-database connection";
      return none;
    }
    return connector->send(url, token, operation, table, std::move(request), headers);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<ConsoleDatabaseConnector> connector_;
};

}  // namespace store_detail

persistentStorageReadWrite::persistentStorageReadWrite(std::shared_ptr<ConsoleStoreHost> host,
                                                       ConsoleStoreTransport::Services transport)
    : host_(host ? std::move(host) : std::make_shared<ConsoleStoreHost>()) {
  transport_ = std::make_unique<ConsoleStoreTransport>(transportServices(std::move(transport)));
}

ConsoleStoreTransport::Services persistentStorageReadWrite::transportServices(ConsoleStoreTransport::Services services) {
  if (!services.connector) {
    auto late = std::make_shared<store_detail::LateConnector>();
    connector_ = late;
    services.connector = late;
  }
  if (!services.renew)
    services.renew = [this](const std::string& account, const std::string& profile) {
      return host().resetServerTimeForUser(account, profile);
    };
  return services;
}

persistentStorageReadWrite& persistentStorageReadWrite::persistenceInstance() {
  // Never destroyed: asynchronous pushes may still run while the process ends.
  static persistentStorageReadWrite* instance = new persistentStorageReadWrite(nullptr, {});
  return *instance;
}

void persistentStorageReadWrite::setDaemonControllerInstance(std::shared_ptr<ConsoleStoreHost> host) {
  std::lock_guard lock(hostMutex_);
  // A caller may still hold the old one: it stays alive with the store.
  retiredHosts_.push_back(host_);
  host_ = host ? std::move(host) : std::make_shared<ConsoleStoreHost>();
}

std::shared_ptr<ConsoleStoreHost> persistentStorageReadWrite::daemonControllerInstance() const {
  std::lock_guard lock(hostMutex_);
  return host_;
}

ConsoleStoreHost& persistentStorageReadWrite::host() const {
  std::lock_guard lock(hostMutex_);
  return *host_;
}

void persistentStorageReadWrite::setDatabaseConnector(std::shared_ptr<ConsoleDatabaseConnector> connector) {
  if (auto late = std::dynamic_pointer_cast<store_detail::LateConnector>(connector_)) late->set(std::move(connector));
}

void persistentStorageReadWrite::sendErrorReportClient(const Json& data, const std::string& profileName) {
  host().sendData(Json{{"type", "RemoteManage"},
                       {"data", {{"profile", profileName}, {"ChannelType", "SendErrorReport"}, {"SendErrorReportData", data}}}},
                  1, profileName);
}

std::optional<nlohmann::json> persistentStorageReadWrite::readFromDB(const std::string& url, const Json& content,
                                                                     const std::string& table,
                                                                     const velmor::ServerTimeToken& token) {
  return transport_->readFromDBwithURLIsSynchronous(url, content, table, token, true);
}

}  // namespace velmor::daemon
