#include "common/foundation/ClientLinkMessage.h"

#include "common/foundation/ClientLinkBodyParser.h"

namespace velmor {

nlohmann::json ClientLinkMessage::make(std::string_view type, nlohmann::json data) {
  return nlohmann::json{{"type", std::string(type)}, {"data", std::move(data)}};
}

std::string ClientLinkMessage::frame(const nlohmann::json& body) {
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out(kHeaderSize, '\0');
  encodeLength(text.size(), reinterpret_cast<unsigned char*>(out.data()));
  out += text;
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
