// The web console's fixed values: the rearrangements and the token suffix of its encodings, and the opaque
// identifiers that its older query form and answers use in place of plain names. They are part of the
// protocol the console speaks, so the encoder, the decoder, the URL renderer, the answer reader and the
// test stand-in all take them from here. Constants only.
#pragma once

#include <array>
#include <string_view>

namespace velmor::console_protocol {

// Position in the source group of each character of a rearranged group of four (value scrambling).
inline constexpr std::array<int, 4> kValuePermutation = {2, 0, 3, 1};
// The same for the session token, and the six digits written after its seconds.
inline constexpr std::array<int, 4> kTokenPermutation = {3, 1, 0, 2};
inline constexpr std::string_view kTokenSuffix = "480216";

// Answer keys and status words of the older form: the reader tries these before the plain keys.
inline constexpr std::string_view kStatusKey = "5f3a9c21";
inline constexpr std::string_view kSeqKey = "c8e07b44";
inline constexpr std::string_view kContentKey = "19d4e6fa";
inline constexpr std::string_view kDataWord = "a7c3d0e9";
inline constexpr std::string_view kOkWord = "3b8f1e56";
inline constexpr std::string_view kFileWord = "e2946ad1";
// Codes under the opaque status key: nothing new, and a refused token.
inline constexpr std::string_view kNothingNewCode = "4008";
inline constexpr std::string_view kRefusedCode = "4001";

// The older query form: the path word after the port, the identifier of the API parameter and those of
// the channel name, the token and the content (the seq and content ones are also answer keys).
inline constexpr std::string_view kPathWord = "dkrmx";
inline constexpr std::string_view kApiParameter = "0e7b52c9";
inline constexpr std::string_view kCNameParameter = "6a1fd384";
inline constexpr std::string_view kServerTimeParameter = "b95e0c17";
inline constexpr std::string_view kContentParameter = kContentKey;
// Identifiers of the extra flags the callers add.
inline constexpr std::string_view kSeqParameter = kSeqKey;
inline constexpr std::string_view kConParameter = "7d2c4a90";
inline constexpr std::string_view kPsParameter = "f1086b3e";
inline constexpr std::string_view kClParameter = "2ea95d07";
inline constexpr std::string_view kDcParameter = "94c7e1b2";
inline constexpr std::string_view kPtvParameter = "5b30f8ad";

// Replaces "/" in the Base64 account key of console-database addresses.
inline constexpr std::string_view kSlashToken = "q7Zr2XbM4kTw";
// The client identifier of the WebSocket route, and the texts that frame a device id in console requests.
inline constexpr std::string_view kWebSocketClientId = "3f9c0a7d51be";
inline constexpr std::string_view kDeviceIdPrefix = "Dv7k";
inline constexpr std::string_view kDeviceIdSuffix = "q2Zx";

// Each API of the older form is named by any one of five identifiers.
struct ApiIdentifiers {
  std::string_view apiName;
  std::array<std::string_view, 5> identifiers;
};
inline constexpr std::array<ApiIdentifiers, 6> kApiIdentifiers = {{
    {"push", {"a1d4c7f0", "b2e5d8a1", "c3f6e9b2", "d4a7f0c3", "e5b8a1d4"}},
    {"cdpush", {"f6c9b2e5", "07dac3f6", "18ebd407", "29fce518", "3a0df629"}},
    {"websock", {"4b1e073a", "5c2f184b", "6d30295c", "7e413a6d", "8f524b7e"}},
    {"clear", {"90635c8f", "a1746d90", "b2857ea1", "c3968fb2", "d4a790c3"}},
    {"sub", {"e5b8a1d5", "f6c9b2e6", "07dac3f7", "18ebd408", "29fce519"}},
    {"websockr", {"3a0df62a", "4b1e073b", "5c2f184c", "6d30295d", "7e413a6e"}},
}};

}  // namespace velmor::console_protocol
