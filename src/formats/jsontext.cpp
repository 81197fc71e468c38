/*
 * Appends JSON to one string while a stack of counters, one per open object or array, settles
 * commas and indentation. key() writes a name and sets named_, so the value after it continues
 * that line. Each begin call needs its matching end before finish().
 */
#include "formats/jsontext.h"

#include <charconv>

#include "formats/escape.h"
#include "platform/error.h"

namespace formats {

void JsonText::startValue() {
  if (named_) {
    named_ = false;
    return;
  }
  // Only an array takes values without names; the document itself is the one value outside.
  if (members_.empty()) {
    // A second top-level value fails here, since the first left text behind.
    vorpak::enforce(text_.empty());
    return;
  }
  // The count before this element picks the separator: 0 gives no comma, 1 or more does.
  text_ += members_.back()++ == 0 ? "\n" : ",\n";
  text_.append(members_.size(), '\t');
}

JsonText& JsonText::key(std::string_view name) {
  vorpak::enforce(!members_.empty() && !named_);
  text_ += members_.back()++ == 0 ? "\n" : ",\n";
  text_.append(members_.size(), '\t');
  text_ += '"';
  appendJsonString(text_, name);
  text_ += "\": ";
  named_ = true;
  return *this;
}

JsonText& JsonText::beginObject() {
  startValue();
  text_ += '{';
  members_.push_back(0);
  return *this;
}

JsonText& JsonText::beginArray() {
  startValue();
  text_ += '[';
  members_.push_back(0);
  return *this;
}

void JsonText::close(char bracket) {
  vorpak::enforce(!members_.empty() && !named_);
  const size_t count = members_.back();
  members_.pop_back();
  if (count > 0) {
    // Indented after the pop, so the bracket lines up with the line that opened it.
    text_ += '\n';
    text_.append(members_.size(), '\t');
  }
  text_ += bracket;
}

JsonText& JsonText::endObject() {
  close('}');
  return *this;
}

JsonText& JsonText::endArray() {
  close(']');
  return *this;
}

JsonText& JsonText::string(std::string_view text) {
  startValue();
  text_ += '"';
  appendJsonString(text_, text);
  text_ += '"';
  return *this;
}

JsonText& JsonText::integer(int64_t value) {
  startValue();
  // The longest int64_t takes 20 characters, sign included, so to_chars cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text_.append(digits, end);
  return *this;
}

JsonText& JsonText::number(double value) {
  startValue();
  text_ += decimal(value);
  return *this;
}

JsonText& JsonText::boolean(bool value) {
  startValue();
  text_ += value ? "true" : "false";
  return *this;
}

std::string JsonText::finish() {
  vorpak::enforce(members_.empty() && !named_);
  text_ += '\n';
  std::string out = std::move(text_);
  // A moved-from string has unspecified content; startValue() needs it empty for another document.
  text_.clear();
  return out;
}

}  // namespace formats
