/*
 * Turns one daemon message into calls on a screen's display, sender and callbacks. The type is
 * read through integerOf with -1 as fallback, so a message without a usable type ends in the same
 * traced branch as an unknown one. The texts for the display go through figure and textOf, which
 * accept numbers as well as strings. Everything acted on comes in with the Screen, and each part
 * is tested for null or empty before use.
 */
#include "app/backup/OperationProgressSteps.h"

#include "app/backup/CoreOperationTypes.h"
#include "common/apphelpers/DKLogger.h"
#include "platform/Format.h"

namespace velmor::app {
namespace progress_detail {

long long integerOf(const nlohmann::json& message, const char* key, long long fallback) {
  if (!message.is_object()) return fallback;
  auto it = message.find(key);
  if (it == message.end()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  // The fraction is cut off, so 4.0 and 4.9 both give 4.
  if (it->is_number()) return static_cast<long long>(it->get<double>());
  return fallback;
}

std::string textOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

}  // namespace progress_detail

std::string OperationProgressSteps::figure(const nlohmann::json& message, const char* key) {
  if (!message.is_object()) return {};
  auto data = message.find("operationData");
  if (data == message.end() || !data->is_object()) return {};
  if (auto figures = data->find("progressData"); figures != data->end() && figures->is_object()) {
    // A key present here wins even when its value is unusable: null gives "" and operationData is
    // not asked.
    if (figures->contains(key)) return progress_detail::textOf(*figures, key);
  }
  return progress_detail::textOf(*data, key);
}

int OperationProgressSteps::apply(const nlohmann::json& message, const Screen& screen) {
  const long long type = progress_detail::integerOf(message, "progressType", -1);
  OperationProgressDisplay* display = screen.display;
  switch (type) {
    case 0:
      if (screen.onOperationStart) screen.onOperationStart();
      if (display) display->onOperationStart();
      return 0;
    case 1:
      if (display) display->showProgress(figure(message, "percentage"), figure(message, "filename"),
                                         figure(message, "speed"));
      return 1;
    case 2:
      return 2;
    case 3:
      if (display) display->setFileLine("Retrying");
      return 3;
    case 4:
    case 5:
      if (display) display->ongoingpause(type == 4);
      return static_cast<int>(type);
    case 6: {
      // The callback sees the message while the job is still listed and the panel still shown.
      if (screen.didReceiveCompleteOperationProgress) screen.didReceiveCompleteOperationProgress(message);
      const auto name = detailedTypeName(progress_detail::integerOf(message, "operationDetailedType", -1));
      // Without a name for the detailed type no job is removed, but the panel is hidden all the
      // same.
      if (screen.sender && name) screen.sender->removeJob(*name);
      if (display) display->hideProgress();
      return 6;
    }
    default: {
      // The replace handler swaps invalid UTF-8 for a substitute character; the default handler
      // would throw while tracing.
      const std::string line =
          platform::format("ProgressIssue Couldn't recognize progressType %lld for data %@\n", type,
                           message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      if (screen.trace)
        screen.trace(line);
      else
        DKLogger::logAppInterfaceTrace(line);
      return -1;
    }
  }
}

}  // namespace velmor::app
