// Value: the small tree of results that every subcommand prints as JSON or as readable text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tvmsg::tool {

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kInt, kFloat, kText, kArray, kObject };

  Value() = default;
  static Value Bool(bool b);
  static Value Int(int64_t n);
  static Value Float(double d);
  static Value Text(std::string text);
  // A text known to be UTF-8, written to JSON as it is (other texts escape bytes above 0x7e).
  static Value Utf8(std::string text);
  // Bytes as a lowercase hexadecimal text.
  static Value Hex(const uint8_t* data, size_t size);
  static Value Array();
  static Value Object();

  // Appends to an array; returns the new element.
  Value& Push(Value v);
  // Appends a member to an object (names keep their order), or replaces the member of that name
  // in its place; returns the member's value.
  Value& Set(const std::string& name, Value v);
  // The member named `name`, or null when there is none (objects only).
  const Value* Find(const std::string& name) const;

  Kind kind() const { return kind_; }
  bool boolean() const { return bool_; }
  int64_t integer() const { return int_; }
  double real() const { return float_; }
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<std::pair<std::string, Value>>& members() const { return members_; }

  // One JSON document on one line.
  std::string Json() const;
  // Indented "name: value" lines, for people.
  std::string Readable(int indent = 0) const;

  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  bool utf8_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// A JSON string literal of arbitrary bytes (bytes above 0x7e as \u00XX), or with `utf8` of a
// UTF-8 text (its bytes above 0x7f as they are).
std::string JsonQuote(const std::string& text, bool utf8 = false);

}  // namespace tvmsg::tool
