/*
 * Checks names and rewrites them into the text that JSON, XML, CSS and URLs can hold. The fault
 * functions and the URL writer share one strict UTF-8 decoder, which answers UINT32_MAX for a
 * malformed sequence. The JSON, XML and CSS escapers go byte by byte without decoding: the bytes
 * of a multi-byte character are all 0x80 or above, so none is mistaken for a quote or backslash.
 * They report no bad input themselves, so a caller that needs valid text asks the fault function
 * first.
 */
#include "formats/escape.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace formats {

namespace {

// Decodes the code point at text[k] (valid UTF-8 assumed) and its length in bytes.
uint32_t codePointAt(const std::string& text, size_t k, size_t& length) {
  const auto c = static_cast<unsigned char>(text[k]);
  // A stray continuation byte or an impossible lead byte fits no pattern and gets length 0, which
  // the next line rejects.
  length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || k + length > text.size()) return UINT32_MAX;
  // The mask drops the lead byte's length bits, and each further byte adds six: E2 82 AC gives
  // 0x2, then 0x82, then 0x20AC.
  uint32_t code = length == 1 ? c : c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[k + i]);
    if ((next & 0xC0) != 0x80) return UINT32_MAX;
    code = (code << 6) | (next & 0x3F);
  }
  // The smallest code point that needs each length, so overlong forms fail: C0 AF decodes to 0x2F,
  // below 0x80.
  static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return UINT32_MAX;
  return code;
}

std::string hex(unsigned value, const char* pattern) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

}  // namespace

std::string utf8Fault(const std::string& text) {
  // Returning at the first fault also keeps the loop finite, since a rejected lead byte leaves
  // length at 0.
  for (size_t k = 0, length = 0; k < text.size(); k += length)
    if (codePointAt(text, k, length) == UINT32_MAX) return "is not valid UTF-8";
  return {};
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // be escaped as control characters.
        if (const auto u = static_cast<unsigned char>(c); u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
}

std::string jsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  appendJsonString(out, text);
  return out;
}

std::string xmlFault(const std::string& text) {
  // Checked first so that the loop below gets a length of at least 1 at every step.
  if (std::string fault = utf8Fault(text); !fault.empty()) return fault;
  for (size_t k = 0, length = 0; k < text.size(); k += length) {
    const uint32_t code = codePointAt(text, k, length);
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF)
      return "holds a character XML cannot hold";
  }
  return {};
}

std::string xmlAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string cssIdentifier(const std::string& text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const bool digit = c >= '0' && c <= '9';
    // The space after the hex digits ends the escape: "1a" becomes "\31 a", where "\31a" would
    // read as one longer code.
    if (c < 0x20 || c == 0x7F || (digit && k == 0) || (digit && k == 1 && text[0] == '-'))
      out += hex(c, "\\%x ");
    else if (k == 0 && c == '-' && text.size() == 1)
      out += "\\-";
    else if (c >= 0x80 || digit || c == '-' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      out += static_cast<char>(c);
    else
      out += std::string("\\") + static_cast<char>(c);
  }
  return out;
}

std::string cssString(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else if (u < 0x20 || u == 0x7F)
      out += hex(u, "\\%x ");
    else
      out += c;
  }
  return out;
}

std::string urlReference(const std::string& fileName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=@";
  std::string out;
  for (size_t k = 0, length = 1; k < fileName.size(); k += length) {
    const auto byte = static_cast<unsigned char>(fileName[k]);
    length = 1;
    if (byte >= 0x80 && codePointAt(fileName, k, length) != UINT32_MAX) {
      out.append(fileName, k, length);
    } else if (byte < 0x80 &&
               (std::isalnum(byte) || kKept.find(static_cast<char>(byte)) != std::string_view::npos)) {
      out += static_cast<char>(byte);
    } else {
      // A failed decode may have left length at 0 or past the bad byte; resetting it encodes this
      // byte alone and resumes at the next.
      length = 1;
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// The value must be finite, as the library dumps NaN and infinities as null.
std::string decimal(double value) { return nlohmann::json(value).dump(); }

}  // namespace formats
