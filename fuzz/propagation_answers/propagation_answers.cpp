// A console-database answer of the WebSocket route whose values carry JSON inside JSON strings, through the
// readers of it: the answer as the route decodes it, its propagation lists applied to a profile (each
// element's text parsed, its stamp judged, its value applied), and the same text as a queued record's data.
// Checks what the daemon relies on: an answer or value nested past the console's bounds is never taken;
// the appliers see settings and configuration values only as texts, a schedule item only for this profile.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleStoreHost.h"
#include "daemon/remote/ConsoleWebsockPropagation.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "daemon/remote/WebSocketChanges.h"
#include "daemon/remote/persistentStorageReadWrite.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velmor::BoundedJson;
using velmor::daemon::DBReadWriteWebSocketConnection;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Folder {
  std::string root, home;
  ~Folder() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};
Folder& folder() {
  static Folder made;
  return made;
}

// One profile "p" of the fuzzer's own user, its home in the temporary folder.
class Host : public velmor::daemon::ConsoleStoreHost {
 public:
  std::optional<platform::ProfileFiles::Profile> profileFor(const std::string& profile) override {
    if (profile != "p") return std::nullopt;
    return platform::ProfileFiles::Profile{folder().home, ::getuid(), ::getgid()};
  }
};

bool allTexts(const Json& values) {
  if (!values.is_object()) return false;
  for (const auto& [key, value] : values.items())
    if (!value.is_string()) return false;
  return true;
}

struct Route {
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::unique_ptr<velmor::daemon::persistentStorageReadWrite> store;
  std::recursive_mutex lock;
  std::unique_ptr<velmor::daemon::ConsoleWebsockPropagation> propagation;
  std::unique_ptr<velmor::daemon::WebSocketChanges> changes;

  Route() {
    store = std::make_unique<velmor::daemon::persistentStorageReadWrite>(
        host, velmor::daemon::ConsoleStoreTransport::Services{});
    velmor::daemon::ConsolePropagation::Appliers appliers;
    appliers.settings = [](const std::string& profile, const std::string&, const Json& values) {
      check(profile == "p" && allTexts(values));
    };
    appliers.scheduler = [](const std::string& profile, const std::string&, const Json& items) {
      check(profile == "p" && items.is_array() && items.size() == 1 && allTexts(items[0]));
      const std::string name = items[0]["bksetname"].get<std::string>();
      check(name.size() >= 2 && name.compare(name.size() - 2, 2, "_p") == 0);
    };
    appliers.periodicCleanup = [](const std::string& profile, const std::string&, const Json& values) {
      check(profile == "p" && allTexts(values));
    };
    propagation = std::make_unique<velmor::daemon::ConsoleWebsockPropagation>(
        *host, store->locks(), store->propagation(), store->consoleBackupSets(), lock, std::move(appliers));
    velmor::daemon::WebSocketChanges::Session session;
    session.profileName = [] { return std::string("p"); };
    changes = std::make_unique<velmor::daemon::WebSocketChanges>(std::move(session));
  }
};

void write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string root = (fs::temp_directory_path() / "velmor-fuzz-propagation-XXXXXX").string();
  if (!::mkdtemp(root.data())) std::abort();
  folder().root = root;
  folder().home = root + "/home";
  fs::create_directories(folder().home);
  const platform::PlistDict values{
      {"ApplicationSupportFolderPath", "%@/.local/share/velmor"},
      {"WebsockPropagationDetails", "%@/.config/velmor/WebsockPropagationDetails.plist"},
      {"lockDetailsPath", root + "/state/users/%@/LockDetails.plist"},
      {"RootUserFolder", root + "/state/users/%@"},
      {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
      {"VolumesRoot", root + "/media"},
      {"MountTablePath", root + "/mountinfo"}};
  write(root + "/bundle/Localizable.plist", platform::PropertyList::toXml(platform::PlistValue(values)));
  write(root + "/mountinfo", "");
  ::setenv("VELMOR_BUNDLE_DIR", (root + "/bundle").c_str(), 1);
  platform::Bundle::main().reloadForTesting();
  velmor::daemon::DaemonTrace::setSink([](velmor::daemon::TraceKind, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Route route;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The answer as the route reads a message: JSON within the bounds, else the text, never anything deeper.
  const auto answer = DBReadWriteWebSocketConnection::parsedAnswer(velmor::urlEncode::base64EncodeData(text));
  const BoundedJson::Result bounded = BoundedJson::parse(text, DBReadWriteWebSocketConnection::kAnswerLimits);
  if (bounded.outcome == BoundedJson::Outcome::TooDeep || bounded.outcome == BoundedJson::Outcome::TooManyValues)
    check(!answer);
  else
    check(answer.has_value());

  if (answer && answer->is_object()) {
    // Every input is a first receipt: no stamp of an earlier input refuses it. A sub-account applies it.
    std::error_code ec;
    fs::remove(folder().home + "/.config/velmor/WebsockPropagationDetails.plist", ec);
    route.propagation->parseWebsockPropagationData(*answer, "acct", "p", true);
  }

  // The text as the data of each kind of queued record.
  for (const char* type : {"Settings", "Scheduler", "ArchiveCleanup", "Log", "OnlineBackupSetSizeDetails"}) {
    const auto record = route.changes->recordForEntry(Json{{"type", type}, {"data", text}});
    check(record.has_value());
  }
  return 0;
}
