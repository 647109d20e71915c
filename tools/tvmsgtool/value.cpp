// Value: construction, JSON and readable text.
#include "value.h"

#include <cstdio>

namespace tvmsg::tool {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}
Value Value::Int(int64_t n) {
  Value v;
  v.kind_ = Kind::kInt;
  v.int_ = n;
  return v;
}
Value Value::Float(double d) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.float_ = d;
  return v;
}
Value Value::Text(std::string text) {
  Value v;
  v.kind_ = Kind::kText;
  v.text_ = std::move(text);
  return v;
}
Value Value::Utf8(std::string text) {
  Value v = Text(std::move(text));
  v.utf8_ = true;
  return v;
}
Value Value::Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return Text(std::move(text));
}
Value Value::Array() {
  Value v;
  v.kind_ = Kind::kArray;
  return v;
}
Value Value::Object() {
  Value v;
  v.kind_ = Kind::kObject;
  return v;
}

Value& Value::Push(Value v) {
  items_.push_back(std::move(v));
  return items_.back();
}
Value& Value::Set(const std::string& name, Value v) {
  for (auto& member : members_)
    if (member.first == name) return member.second = std::move(v);
  members_.emplace_back(name, std::move(v));
  return members_.back().second;
}
const Value* Value::Find(const std::string& name) const {
  for (const auto& member : members_)
    if (member.first == name) return &member.second;
  return nullptr;
}

std::string JsonQuote(const std::string& text, bool utf8) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || (c > 0x7f && !utf8)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

std::string Number(double d) {
  char text[32];
  // Nine significant digits are enough to recover any finite 32-bit float exactly.
  std::snprintf(text, sizeof text, "%.9g", d);
  return text;
}

}  // namespace

std::string Value::Json() const {
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return bool_ ? "true" : "false";
    case Kind::kInt:
      return std::to_string(int_);
    case Kind::kFloat:
      return Number(float_);
    case Kind::kText:
      return JsonQuote(text_, utf8_);
    case Kind::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < items_.size(); ++i) out += (i ? "," : "") + items_[i].Json();
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      for (size_t i = 0; i < members_.size(); ++i)
        out += (i ? "," : "") + JsonQuote(members_[i].first) + ":" + members_[i].second.Json();
      return out + "}";
    }
  }
  return "null";
}

std::string Value::Readable(int indent) const {
  const std::string pad(static_cast<size_t>(indent), ' ');
  switch (kind_) {
    case Kind::kArray: {
      // Each form ends its own last line, so callers add no newline.
      if (items_.empty()) return "(none)\n";
      std::string out = "\n";
      for (size_t i = 0; i < items_.size(); ++i) {
        out += pad + "[" + std::to_string(i) + "] ";
        const Value& item = items_[i];
        out += item.kind_ == Kind::kObject || item.kind_ == Kind::kArray ? item.Readable(indent + 2)
                                                                         : item.Readable(0);
      }
      return out;
    }
    case Kind::kObject: {
      std::string out = "\n";
      for (const auto& member : members_) {
        const Kind k = member.second.kind_;
        // Non-empty containers begin with a newline, so the name takes ":" without a trailing
        // space; an empty array stays on the line as "name: (none)".
        const bool nested = (k == Kind::kObject && !member.second.members_.empty()) ||
                            (k == Kind::kArray && !member.second.items_.empty());
        out += pad + member.first + (nested ? ":" : ": ") + member.second.Readable(indent + 2);
      }
      return out;
    }
    case Kind::kText:
      return (text_.empty() ? "\"\"" : text_) + "\n";
    default:
      return Json() + "\n";
  }
}

bool operator==(const Value& a, const Value& b) {
  // Comparing every slot works because those a kind doesn't use keep their defaults. Int 1 and
  // Float 1 differ by kind, and member order counts.
  return a.kind_ == b.kind_ && a.bool_ == b.bool_ && a.int_ == b.int_ && a.float_ == b.float_ &&
         a.text_ == b.text_ && a.items_ == b.items_ && a.members_ == b.members_;
}

}  // namespace tvmsg::tool
