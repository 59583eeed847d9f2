/*
 * Turns bytes into padded base64 text and back, three bytes to four characters at a time. The URL
 * forms have no codec of their own: they swap characters and padding around the standard
 * functions, so the strict checks sit in base64Decode alone. Input it refuses gives nullopt, with
 * nothing of what was decoded so far.
 */
#include "common/Base64.h"

namespace orvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the character's 6-bit value, or -1 for any other one. '=' is among those, so padding in a
// wrong place is refused.
int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters, padding included.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    size_t rest = size - i;
    // Eight bits spread over two characters, the second's low four bits zero: 0x4D gives 19 and
    // 16, so "TQ==".
    if (rest == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64Encode(const Bytes& data) { return base64Encode(data.data(), data.size()); }

std::string base64Encode(std::string_view data) {
    return base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Only the last group may be padded; elsewhere '=' reaches decodeChar and fails.
        if (last && text[i + 3] == '=') pad = (text[i + 2] == '=') ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = decodeChar(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        if (pad == 2) {
            // The bits no byte uses must be zero, so one byte has one accepted spelling: "TQ=="
            // passes, "TR==" (17, low bits 0001) does not.
            if ((v[1] & 0x0F) != 0) return std::nullopt;
            out.push_back(static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)));
        } else if (pad == 1) {
            if ((v[2] & 0x03) != 0) return std::nullopt;
            out.push_back(static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)));
            out.push_back(static_cast<uint8_t>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
        } else {
            out.push_back(static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)));
            out.push_back(static_cast<uint8_t>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
            out.push_back(static_cast<uint8_t>(((v[2] & 0x03) << 6) | v[3]));
        }
    }
    return out;
}

std::string base64UrlEncode(const Bytes& data) {
    std::string text = base64Encode(data);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '+') out.push_back('-');
        else if (c == '/') out.push_back('_');
        else if (c != '=') out.push_back(c);
    }
    return out;
}

std::string base64UrlEncode(std::string_view data) { return base64UrlEncode(toBytes(data)); }

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        if (c == '-') standard.push_back('+');
        else if (c == '_') standard.push_back('/');
        else standard.push_back(c);
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    // A length of 4n + 1 has been given three '=' and is refused here: "A===" counts as two pads,
    // and decodeChar fails on the second character.
    return base64Decode(standard);
}

}  // namespace orvane
