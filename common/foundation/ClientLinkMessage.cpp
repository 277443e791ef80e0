#include "common/foundation/ClientLinkMessage.h"

#include "common/foundation/ClientLinkBodyParser.h"
#include "common/foundation/JsonTextWriter.h"

namespace velmor {

nlohmann::json ClientLinkMessage::make(std::string_view type, nlohmann::json data) {
  // Member by member: a list of pairs is first checked to be one and then copied over.
  nlohmann::json message(nlohmann::json::value_t::object);
  auto& members = message.get_ref<nlohmann::json::object_t&>();
  members.emplace("data", std::move(data));
  members.emplace("type", std::string(type));
  return message;
}

std::string ClientLinkMessage::frame(const nlohmann::json& body) {
  // The text is written straight after the length field's place, so the frame is built in one string.
  std::string out(kHeaderSize, '\0');
  out.reserve(256);  // an ordinary message's text without regrowing
  JsonTextWriter::append(body, out);
  encodeLength(out.size() - kHeaderSize, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::optional<ClientLinkMessage> ClientLinkMessage::parse(std::string_view body) {
  return ClientLinkBodyParser::parse(body).message;
}

std::uint64_t ClientLinkMessage::decodeLength(const unsigned char* header) {
  std::uint64_t length = 0;
  for (int i = static_cast<int>(kHeaderSize) - 1; i >= 0; --i) length = (length << 8) | header[i];
  return length;
}

void ClientLinkMessage::encodeLength(std::uint64_t length, unsigned char* header) {
  for (std::size_t i = 0; i < kHeaderSize; ++i) header[i] = static_cast<unsigned char>(length >> (8 * i));
}

std::optional<std::string> ClientLinkMessage::stringValue(std::string_view key) const {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace velmor
