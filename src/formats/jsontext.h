// JSON text written as it goes, straight from the sheet: no document tree is built, so a data
// file of a hundred thousand frames costs one pass over them. The layout is fixed, the one every
// JSON file of vorpak has always had: each member or element on a line of its own, indented by
// one tab per level, "key": value, empty objects and arrays as {} and [], strings escaped as
// jsonString does (UTF-8 left as it is), integers in decimal, other numbers as decimal() writes
// them (0.5, 1.0).
//
//   JsonText json;
//   json.beginObject();
//   json.key("frames").beginObject();
//   ...
//   json.endObject();
//   json.endObject();
//   std::string text = json.finish();  // the document and a final line feed
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

class JsonText {
 public:
  // The name of the next member of the open object.
  JsonText& key(std::string_view name);

  // A value: the document itself, the next element of the open array, or the member just named.
  JsonText& beginObject();
  JsonText& beginArray();
  JsonText& endObject();
  JsonText& endArray();
  JsonText& string(std::string_view text);
  JsonText& integer(int64_t value);
  JsonText& number(double value);
  JsonText& boolean(bool value);

  // A member at once: key(name) and its value.
  JsonText& field(std::string_view name, std::string_view text) { return key(name).string(text); }
  JsonText& field(std::string_view name, const char* text) { return key(name).string(text); }
  JsonText& field(std::string_view name, int64_t value) { return key(name).integer(value); }
  JsonText& field(std::string_view name, int32_t value) { return key(name).integer(value); }
  JsonText& field(std::string_view name, bool value) { return key(name).boolean(value); }

  // The text so far with its final line feed; the writer is left empty.
  std::string finish();

  // Room for at least this many bytes: a large text grown step by step would be copied, and for
  // a while held twice. Room never written costs no memory.
  void reserve(size_t bytes) { text_.reserve(bytes); }

 private:
  void startValue();
  void close(char bracket);

  std::string text_;
  std::vector<size_t> members_;  // per open object or array: members or elements so far
  bool named_ = false;           // key() has written the member's name; its value follows
};

}  // namespace formats
