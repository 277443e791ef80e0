// The parts of one web-console URL (scheme, server, port, API name, c-name, content, session token and
// extra query parameters) that the console's URL builder assembles. Every property is read and written
// atomically; a copy is independent of its source. Safe to share between threads. The console speaks
// https only: the HTTP clients refuse any other scheme.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmor {

class VelmorRemoteAccessUrlDataModel {
 public:
  // The scheme the console channels use.
  static constexpr const char* kConsoleProtocol = "https";

  struct ExtraParameter {
    std::string identifierString;  // the query key put into the URL
    std::string value;
    bool operator==(const ExtraParameter&) const = default;
  };
  using ExtraParameters = std::map<std::string, ExtraParameter>;

  VelmorRemoteAccessUrlDataModel() = default;
  VelmorRemoteAccessUrlDataModel(const VelmorRemoteAccessUrlDataModel& other);
  VelmorRemoteAccessUrlDataModel& operator=(const VelmorRemoteAccessUrlDataModel& other);

#define VELMOR_URL_MODEL_TEXT(getter, setter)                        \
  std::optional<std::string> getter() const { return get(&Parts::getter); } \
  void setter(std::optional<std::string> value) { set(&Parts::getter, std::move(value)); }
  VELMOR_URL_MODEL_TEXT(protocolString, setProtocolString)
  VELMOR_URL_MODEL_TEXT(serverIP, setServerIP)
  VELMOR_URL_MODEL_TEXT(port, setPort)
  VELMOR_URL_MODEL_TEXT(serverConstant, setServerConstant)
  VELMOR_URL_MODEL_TEXT(apiName, setApiName)
  VELMOR_URL_MODEL_TEXT(apiIdentifier, setApiIdentifier)
  VELMOR_URL_MODEL_TEXT(cName, setCName)
  VELMOR_URL_MODEL_TEXT(cNameIdentifier, setCNameIdentifier)
  VELMOR_URL_MODEL_TEXT(aName, setAName)
  VELMOR_URL_MODEL_TEXT(aNameIdentifier, setANameIdentifier)
  VELMOR_URL_MODEL_TEXT(hName, setHName)
  VELMOR_URL_MODEL_TEXT(hNameIdentifier, setHNameIdentifier)
  VELMOR_URL_MODEL_TEXT(content, setContent)
  VELMOR_URL_MODEL_TEXT(contentIdentifier, setContentIdentifier)
  VELMOR_URL_MODEL_TEXT(serverTime, setServerTime)
  VELMOR_URL_MODEL_TEXT(serverTimeIdentifier, setServerTimeIdentifier)
  VELMOR_URL_MODEL_TEXT(conValue, setConValue)
  VELMOR_URL_MODEL_TEXT(conIdentifier, setConIdentifier)
#undef VELMOR_URL_MODEL_TEXT

  ExtraParameters extraParameters() const;
  void setExtraParameters(ExtraParameters parameters);
  // Adds or replaces one entry in place.
  void setExtraParameter(const std::string& name, ExtraParameter parameter);
  void removeExtraParameter(const std::string& name);

 private:
  struct Parts {
    std::optional<std::string> protocolString, serverIP, port, serverConstant, apiName, apiIdentifier, cName,
        cNameIdentifier, aName, aNameIdentifier, hName, hNameIdentifier, content, contentIdentifier, serverTime,
        serverTimeIdentifier, conValue, conIdentifier;
    ExtraParameters extraParameters;
  };

  std::optional<std::string> get(std::optional<std::string> Parts::*field) const;
  void set(std::optional<std::string> Parts::*field, std::optional<std::string> value);

  mutable std::mutex mutex_;
  Parts parts_;
};

}  // namespace velmor
