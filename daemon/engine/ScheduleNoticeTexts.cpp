/*
 * Builds the mail about a finished scheduled job and picks the run that comes next. The subject
 * and content functions turn one Facts value into text, passing their wording through the string
 * table lookup before values are filled in. The form function then joins addresses, subject and
 * content into one request body, so escaping belongs there and not in the earlier steps. No state
 * is kept between calls.
 */
#include "daemon/engine/ScheduleNoticeTexts.h"

#include <limits>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace schedule_notice_texts_detail {

std::string tr(std::string_view key) { return ScheduleNoticeTexts::loadLanguageString(key); }

// The match is exact, so "Success*" gets its own tag. An unknown status gives an empty tag, and
// the subject then ends in the blank that stood before it.
std::string statusTag(std::string_view status) {
  if (status == "Failure") return "[Failed Backup]";
  if (status == "Cancelled") return "[Backup Cancelled]";
  if (status == "Success") return "[Successful Backup]";
  if (status == "Success*") return "[Successful Backup*]";
  return "";
}

}  // namespace schedule_notice_texts_detail

// A missing table, an unreadable one, and an entry that is absent or not a string all end the same
// way: the key comes back. Keys are complete English texts or formats, so the notice can still be
// built without the table.
std::string ScheduleNoticeTexts::loadLanguageString(std::string_view key) {
  const std::string path = platform::Bundle::main().pathForResource("en.strings", "plist");
  if (path.empty()) return std::string(key);
  const auto table = platform::PropertyList::readDictionary(path);
  if (!table) return std::string(key);
  const auto found = table->find(std::string(key));
  if (found == table->end() || !found->second.isString()) return std::string(key);
  return found->second.stringValue();
}

std::string ScheduleNoticeTexts::commaSeparatedAddresses(std::string_view addresses) {
  std::string out(addresses);
  for (char& c : out)
    if (c == ';' || c == ' ') c = ',';
  return out;
}

std::string ScheduleNoticeTexts::subject(const Facts& facts) {
  using schedule_notice_texts_detail::tr;
  const std::string tag = schedule_notice_texts_detail::statusTag(facts.status);
  if (facts.operationType == 2) return platform::format(tr("Restore Status Report [%@]"), facts.account);
  std::string prefix;
  if (facts.operationType == 1)
    prefix = tr("Local Backup Status Report ");
  else if (facts.operationType == 0)
    prefix = tr("Backup Status Report ");
  // The counts are shown only when something was backed up and not all files were already in sync:
  // success 5, considered 10, sync 3 gives "5 of 10", while success 0 or sync 10 of 10 gives the
  // short subject.
  if (facts.successCount != 0 && facts.successCount <= facts.consideredCount &&
      facts.syncCount < facts.consideredCount) {
    return platform::format(tr("%@[%@] [Backed up file(s): %lld of %lld] %@"), prefix, facts.account,
                            static_cast<long long>(facts.successCount),
                            static_cast<long long>(facts.consideredCount), tag);
  }
  return platform::format(tr("%@[%@] %@"), prefix, facts.account, tag);
}

std::string ScheduleNoticeTexts::content(const Facts& facts) {
  using schedule_notice_texts_detail::tr;
  const std::string product = DKLocalizedString("ApplicationFullName");
  std::string text = platform::format(tr("\nDear %@ User (%@),\n\n"), product, facts.account);
  text += platform::format(tr("%@\n\n"), platform::format(tr("Computer name: %@"), facts.computerName));
  text += platform::format(tr("Operation type: %@"), facts.label);
  text += platform::format(tr("\n%@ location: '%@' \n \n"), facts.detailName, facts.location);
  if (facts.startTime) text += platform::format(tr("%@ start time: %@ \n"), facts.typeName, *facts.startTime);
  if (facts.endTime) text += platform::format(tr("%@ end time: %@ \n"), facts.typeName, *facts.endTime);
  // This text is appended as it is, not used as a format, so a "%" in it stays literal.
  if (!facts.fileCountInfoStr.empty() && facts.consideredCount != 0) text += facts.fileCountInfoStr + "\n";
  text += platform::format(tr("\n%@\n"), facts.finalStatusStr);
  if (!facts.errorStr.empty()) text += platform::format(tr("\n%@\n"), facts.errorStr);
  if (!facts.opExtraData.empty()) text += platform::format(tr("\n%@\n"), facts.opExtraData);
  if (facts.errorCode == 1001)
    text += platform::format(tr("\nContact %@ support to re-activate your account.\n"), product);
  // The two literals join into one table key, so changing a single character of either makes the
  // lookup miss and fall back to the English text here.
  if (facts.powerOff)
    text += tr(
        "Mac will shut down now, since you have selected the 'Automatic power off after the completion of "
        "scheduled jobs' option.");
  text += tr("\n\nRegards,");
  text += platform::format(tr("\n%@ Support"), product);
  const auto& bundle = platform::Bundle::main();
  text += platform::format(tr("\n%@"),
                           platform::format(tr("%@ version: %@"), DKLocalizedString("ApplicationName"),
                                            bundle.localizedValue("CFBundleVersion").value_or("")));
  text += platform::format(tr("\n%@"), platform::format(tr("Release date: %@"),
                                                        bundle.localizedValue("ReleaseDate").value_or("")));
  return text;
}

std::string ScheduleNoticeTexts::formBody(std::string_view commaAddresses, std::string_view subjectText,
                                          std::string_view contentText) {
  return "EMAIL=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(commaAddresses) +
         "&SUBJECT=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(subjectText) +
         "&CONTENT=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(contentText);
}

std::optional<VelmorScheduleItem> ScheduleNoticeTexts::nextScheduledItem(
    const std::vector<VelmorScheduleItem>& items, std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::minutes;
  // The cast drops part minutes: 61 and 119 seconds ahead are both 1, a tie settled by list order.
  // A time 30 seconds past also gives 0, which is why both loops compare with now separately.
  const auto distance = [now](const VelmorScheduleItem& item) {
    return duration_cast<minutes>(item.scheduleTime() - now).count();
  };
  auto smallest = std::numeric_limits<long long>::max();
  bool any = false;
  for (const auto& item : items) {
    if (item.frequency() == VelmorScheduleItem::kImmediate || item.scheduleTime() < now) continue;
    smallest = std::min<long long>(smallest, distance(item));
    any = true;
  }
  if (!any) return std::nullopt;
  // A second pass in the original order returns the item itself, since the first kept only the
  // distance.
  for (const auto& item : items)
    if (item.scheduleTime() >= now && distance(item) == smallest) return item;
  return std::nullopt;
}

}  // namespace velmor::daemon
