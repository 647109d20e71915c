// A small recursive JSON reader with a depth bound.
#include "json_reader.h"

#include <cstdlib>

namespace tvmsg::tool {
namespace {

constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool Document(Value& out) {
    if (!Element(out, 0)) return false;
    Space();
    return at_ == s_.size() || Fail("text after the JSON document");
  }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = "offset " + std::to_string(at_) + ": " + what;
    return false;
  }
  void Space() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n'))
      ++at_;
  }
  bool Literal(const char* word) {
    const std::string w(word);
    if (s_.compare(at_, w.size(), w) != 0) return Fail("not a JSON value");
    at_ += w.size();
    return true;
  }

  bool Element(Value& out, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deep");
    Space();
    if (at_ >= s_.size()) return Fail("the text ends where a value should be");
    const char c = s_[at_];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      std::string text;
      if (!String(text)) return false;
      out = Value::Text(std::move(text));
      return true;
    }
    if (c == 't') return Literal("true") && (out = Value::Bool(true), true);
    if (c == 'f') return Literal("false") && (out = Value::Bool(false), true);
    if (c == 'n') return Literal("null") && (out = Value(), true);
    return Number(out);
  }

  bool Object(Value& out, int depth) {
    out = Value::Object();
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
    for (;;) {
      Space();
      if (at_ >= s_.size() || s_[at_] != '"') return Fail("a member name is expected");
      std::string name;
      if (!String(name)) return false;
      Space();
      if (at_ >= s_.size() || s_[at_] != ':') return Fail("':' is expected");
      ++at_;
      Value v;
      if (!Element(v, depth + 1)) return false;
      out.Set(name, std::move(v));
      Space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      return Fail("',' or '}' is expected");
    }
  }

  bool Array(Value& out, int depth) {
    out = Value::Array();
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
    for (;;) {
      Value v;
      if (!Element(v, depth + 1)) return false;
      out.Push(std::move(v));
      Space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      return Fail("',' or ']' is expected");
    }
  }

  static void Utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool String(std::string& out) {
    ++at_;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) break;
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > s_.size()) return Fail("a \\u escape is cut short");
          char* end = nullptr;
          const std::string digits = s_.substr(at_, 4);
          const unsigned long code = std::strtoul(digits.c_str(), &end, 16);
          if (end != digits.c_str() + 4) return Fail("a \\u escape needs four hexadecimal digits");
          at_ += 4;
          if (code < 0x100) {
            out += static_cast<char>(code);
          } else {
            Utf8(out, static_cast<unsigned>(code));
          }
          break;
        }
        default:
          return Fail("an unknown escape");
      }
    }
    return Fail("a string that does not end");
  }

  bool Number(Value& out) {
    const size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    bool real = false;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c >= '0' && c <= '9') {
        ++at_;
      } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
        real = true;
        ++at_;
      } else {
        break;
      }
    }
    const std::string text = s_.substr(start, at_ - start);
    if (text.empty() || text == "-") return Fail("not a JSON value");
    char* end = nullptr;
    if (real) {
      const double d = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size()) return Fail("not a number");
      out = Value::Float(d);
    } else {
      const long long n = std::strtoll(text.c_str(), &end, 10);
      if (end != text.c_str() + text.size()) return Fail("not a number");
      out = Value::Int(n);
    }
    return true;
  }

  const std::string& s_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

bool ParseJson(const std::string& text, Value& out, std::string& error) {
  Reader reader(text);
  if (reader.Document(out)) return true;
  error = reader.Error();
  return false;
}

}  // namespace tvmsg::tool
