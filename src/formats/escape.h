// Text escapes of the data formats that are plain text: JSON, XML and CSS, and the URL
// reference by which every format names a picture.
//
// Each function takes a name as vorpak stores it (bytes, normally UTF-8) and returns the text a
// reader turns back into exactly those bytes, or states why the name cannot be written.
//
//   utf8Fault        "" when the bytes are valid UTF-8 (no overlongs, no surrogates, at most
//                    U+10FFFF), else why not.
//   jsonString       the body of a JSON string (no quotes), escaped exactly as nlohmann::json
//                    dumps it with ensure_ascii off: \" \\ \b \f \n \r \t, other control
//                    characters as \u00xx; everything else as it is. Needs valid UTF-8.
//   xmlAttribute     the body of a double-quoted XML 1.0 attribute: & < > " ' as entities,
//                    tab, line feed and carriage return as character references (an XML reader
//                    would otherwise turn them into spaces); nothing else changes.
//   xmlFault         "" when xmlAttribute can write the name: valid UTF-8 and no control
//                    character XML 1.0 forbids (below U+0020 except tab, LF, CR; U+FFFE, U+FFFF).
//   cssIdentifier    the name as a CSS identifier (for a class selector), serialized as CSSOM
//                    does: a leading digit (or a digit after a leading '-') as a \3X hex escape,
//                    a lone '-' as \-, any other character outside [A-Za-z0-9_-] below U+0080
//                    behind a backslash, control characters as hex escapes; UTF-8 beyond ASCII
//                    as it is.
//   cssString        the body of a double-quoted CSS string: " and \ behind a backslash, control
//                    characters as hex escapes followed by a space.
//   urlReference     a file name as a relative URL reference that resolves to that very file:
//                    the characters a URL gives a meaning of its own (%, #, ?, :, space and the
//                    like), control characters and bytes that are no valid UTF-8 are
//                    percent-encoded; letters, digits, "-._~!$&'()*+,;=@" and valid UTF-8 stay
//                    as they are (browsers encode those themselves, and readers show them).
//   decimal          a finite number as nlohmann::json writes it (the shortest text that reads back
//                    the same double: 0.5, 1.0, 0.1), so every text format agrees with the JSON.
#pragma once

#include <string>
#include <string_view>

namespace formats {

std::string utf8Fault(const std::string& text);
std::string jsonString(const std::string& text);
void appendJsonString(std::string& out, std::string_view text);  // jsonString, added to out
std::string xmlAttribute(const std::string& text);
std::string xmlFault(const std::string& text);
std::string cssIdentifier(const std::string& text);
std::string cssString(const std::string& text);
std::string urlReference(const std::string& fileName);
std::string decimal(double value);

}  // namespace formats
