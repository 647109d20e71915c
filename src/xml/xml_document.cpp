// XmlDocument::parse: the document, element, start-tag, content, comment and declaration steps.
#include "xml/xml_document.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "xml/delimiter_pair.h"

namespace tvmsg {
namespace {

constexpr size_t kNone = std::string_view::npos;
constexpr DelimiterPair kTagDelimiters{"<", ">"};
constexpr DelimiterPair kDeclarationDelimiters{"<?", "?>"};

// Byte classes: whitespace is exactly CR, LF, TAB and space; character data is also trimmed of "-".
constexpr unsigned char kSpace = 1;
constexpr unsigned char kTrimmed = 2;
struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (unsigned char c : {'\r', '\n', '\t', ' '}) of[c] = kSpace | kTrimmed;
    of[static_cast<unsigned char>('-')] = kTrimmed;
  }
};
constexpr ByteClasses kClasses;

inline bool IsSpace(char c) { return (kClasses.of[static_cast<unsigned char>(c)] & kSpace) != 0; }
inline bool IsTrimmed(char c) {
  return (kClasses.of[static_cast<unsigned char>(c)] & kTrimmed) != 0;
}

// First position at or after `pos` that is not whitespace, or kNone.
inline size_t SkipSpace(std::string_view s, size_t pos) {
  for (size_t n = s.size(); pos < n; ++pos) {
    if (!IsSpace(s[pos])) return pos;
  }
  return kNone;
}

// The attribute list of a start tag or declaration, from `i` to the end of `t`, appended to
// `attributes`. `skipSlash` lets "/" bytes stand between attributes, as a start tag does. False
// when an attribute is left without its value.
bool ParseAttributes(std::string_view t, size_t i, bool skipSlash,
                     std::vector<XmlAttribute>& attributes) {
  const size_t n = t.size();
  bool pending = false;
  while (i < n) {
    while (i < n && (IsSpace(t[i]) || (skipSlash && t[i] == '/'))) ++i;
    if (i == n) break;
    pending = true;
    size_t j = i;
    while (j < n && !IsSpace(t[j]) && t[j] != '=') ++j;
    if (j == n) break;
    size_t k = SkipSpace(t, j);
    if (k == kNone || t[k] != '=') break;
    k = SkipSpace(t, k + 1);
    if (k == kNone) break;
    const char quote = t[k];
    if (quote != '"' && quote != '\'') break;
    size_t c = t.find(quote, k + 1);
    if (c == kNone) break;
    pending = false;
    attributes.push_back({t.substr(i, j - i), t.substr(k + 1, c - k - 1)});
    i = c + 1;
  }
  return !pending;
}

class Parser {
 public:
  Parser(std::string_view text, XmlNodeArena& arena, const XmlParseStop* stop)
      : s_(text),
        arena_(arena),
        stop_(stop != nullptr && stop->requested != nullptr ? stop : nullptr) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // Appends a new node of type T, made in the arena, to `list`.
  template <typename T>
  T* Append(std::vector<XmlNode*>& list) {
    if (stop_ != nullptr && --untilAsked_ == 0) {
      untilAsked_ = kNodesPerQuestion;
      stopped_ = stopped_ || stop_->requested(stop_->context);
    }
    T* node = new (arena_.Allocate(sizeof(T))) T;
    list.push_back(node);
    return node;
  }

  // Element parse from `pos` at nesting level `depth`; `end` is set on success.
  // `e` is always a new element, so it starts out clear.
  bool Element(XmlElement& e, size_t pos, int depth, size_t& end) {
    e.offset = static_cast<int32_t>(pos);
    e.status = 1;
    if (pos >= s_.size()) return false;
    size_t p = SkipSpace(s_, pos);
    if (p == kNone || s_[p] != '<' || p + 1 >= s_.size()) return false;
    const char next = s_[p + 1];
    if (next == '?' || next == '!' || next == '/') return false;
    size_t tagEnd;
    if (!StartTag(e, p, tagEnd)) return false;
    if (depth > kXmlMaxDepth) {
      e.status = 5;
      return false;
    }
    if (e.selfClosing) {
      e.status = 0;
      end = tagEnd;
      return true;
    }
    e.status = 5;
    if (!Content(e, tagEnd, depth, end)) return false;
    e.status = 0;
    return true;
  }

  // True once the stop asked for has been answered yes: every level then fails.
  bool Stopped() const { return stopped_; }

  // Notes `node`, whose step has just failed, as the failing node unless a node inside it failed
  // first (a step fails only after the steps within it); returns false.
  bool Failed(const XmlNode& node) {
    if (failing_ == nullptr) failing_ = &node;
    return false;
  }
  // The deepest node whose step failed, or null.
  const XmlNode* Failing() const { return failing_; }

  bool Comment(XmlComment& c, size_t pos, size_t& end) {
    c.offset = static_cast<int32_t>(pos);
    c.status = 8;
    size_t open = s_.find("<!--", pos);
    if (open == kNone) return false;
    size_t a = open + 4;
    size_t close = s_.find("-->", a);
    if (close == kNone || close == a) return false;
    std::string_view body = s_.substr(a, close - a);
    if (body.find("<!--") != kNone) return false;
    c.text = body;
    c.status = 0;
    end = close + 3;
    return true;
  }

  bool Declaration(XmlDeclaration& d, size_t pos, size_t& end) {
    d.offset = static_cast<int32_t>(pos);
    d.status = 6;
    DelimitedText found = kDeclarationDelimiters.Extract(s_, static_cast<int64_t>(pos));
    std::string_view t = found.text;
    if (found.end < 0 || t.empty()) return false;
    size_t a = SkipSpace(t, 0);
    if (a == kNone) return false;
    size_t b = a;
    while (b < t.size() && !IsSpace(t[b])) ++b;
    d.name = t.substr(a, b - a);
    const bool attributesOk = ParseAttributes(t, b, false, attributes_);
    d.attributes = TakeAttributes();
    if (!attributesOk) {
      d.status = 7;
      return false;
    }
    d.status = 0;
    end = static_cast<size_t>(found.end);
    return true;
  }

 private:
  // `p` is the "<" of the tag; whitespace before it cannot hold another "<".
  bool StartTag(XmlElement& e, size_t p, size_t& end) {
    DelimitedText found = kTagDelimiters.Extract(s_, static_cast<int64_t>(p));
    std::string_view t = found.text;
    if (found.end < 0 || t.empty()) {
      e.status = 1;
      return false;
    }
    end = static_cast<size_t>(found.end);
    e.selfClosing = t.back() == '/';
    size_t a = SkipSpace(t, 0);
    if (a == kNone) {
      e.status = 3;
      return false;
    }
    size_t b = a;
    while (b < t.size() && !IsSpace(t[b]) && t[b] != '/') ++b;
    if (b == a || (t[a] >= '0' && t[a] <= '9')) {
      e.status = 2;
      return false;
    }
    e.name = t.substr(a, b - a);
    const bool attributesOk = ParseAttributes(t, b, true, attributes_);
    e.attributes = TakeAttributes();
    if (!attributesOk) {
      e.status = 4;
      return false;
    }
    return true;
  }

  // The attributes gathered in attributes_, moved into the arena; attributes_ is left empty.
  XmlList<const XmlAttribute> TakeAttributes() {
    const size_t n = attributes_.size();
    if (n == 0) return {};
    auto* items = static_cast<XmlAttribute*>(arena_.Allocate(n * sizeof(XmlAttribute)));
    std::copy(attributes_.begin(), attributes_.end(), items);
    attributes_.clear();
    return {items, n};
  }

  // The children are gathered on a stack shared by all levels and handed to the element in one
  // exact-sized list in the arena when its content ends, whether it ended well or not.
  bool Content(XmlElement& e, size_t pos, int depth, size_t& end) {
    const size_t base = pending_.size();
    const bool ok = ContentItems(e, pos, depth, end);
    const size_t n = pending_.size() - base;
    if (n > 0) {
      auto* items = static_cast<XmlNode**>(arena_.Allocate(n * sizeof(XmlNode*)));
      std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(base), pending_.end(), items);
      e.children = {items, n};
    }
    pending_.resize(base);
    return ok;
  }

  bool ContentItems(XmlElement& e, size_t pos, int depth, size_t& end) {
    const size_t n = s_.size();
    for (;;) {
      if (pos >= n || stopped_) return false;
      size_t p = SkipSpace(s_, pos);
      if (p == kNone) return false;
      if (s_[p] != '<') {
        pos = Text(p);
        continue;
      }
      if (p + 1 >= n) return false;
      switch (s_[p + 1]) {
        case '?':
          return false;
        case '!': {
          if (p + 2 >= n || s_[p + 2] != '-') return false;
          XmlComment* comment = Append<XmlComment>(pending_);
          if (!Comment(*comment, pos, pos)) return Failed(*comment);
          break;
        }
        case '/': {
          // "</" and the name, and at least one byte after them.
          const size_t closeEnd = p + 2 + e.name.size();
          if (closeEnd + 1 > n || s_.compare(p + 2, e.name.size(), e.name) != 0) return false;
          size_t r = SkipSpace(s_, closeEnd);
          if (r == kNone || s_[r] != '>') return false;
          end = r + 1;
          return true;
        }
        default: {
          XmlElement* child = Append<XmlElement>(pending_);
          if (!Element(*child, pos, depth + 1, pos)) return Failed(*child);
          break;
        }
      }
    }
  }

  // Character data from `p` (not whitespace) to the next "<"; returns where the run ends.
  size_t Text(size_t p) {
    size_t stop = s_.find('<', p);
    if (stop == kNone) stop = s_.size();
    size_t first = p, last = stop;
    while (first < last && IsTrimmed(s_[first])) ++first;
    while (last > first && IsTrimmed(s_[last - 1])) --last;
    XmlText* text = Append<XmlText>(pending_);
    text->offset = static_cast<int32_t>(stop);
    text->text = s_.substr(first, last - first);
    return stop;
  }

  static constexpr uint32_t kNodesPerQuestion = 4096;

  std::string_view s_;
  XmlNodeArena& arena_;
  std::vector<XmlNode*> pending_;
  std::vector<XmlAttribute> attributes_;
  const XmlParseStop* stop_;
  const XmlNode* failing_ = nullptr;
  uint32_t untilAsked_ = kNodesPerQuestion;
  bool stopped_ = false;
};

// The result of a parse of `s` that failed with `status` at byte `offset`.
XmlParseResult FailedAt(std::string_view s, int32_t status, size_t offset) {
  const std::string_view before = s.substr(0, offset);
  const size_t lineStart = before.rfind('\n') + 1;  // 0 when there is no LF
  XmlParseResult result;
  result.status = status;
  result.offset = static_cast<int32_t>(offset);
  result.line = static_cast<int32_t>(1 + std::count(before.begin(), before.end(), '\n'));
  result.column = static_cast<int32_t>(1 + offset - lineStart);
  return result;
}

}  // namespace

XmlDocument::~XmlDocument() { Clear(); }

void XmlDocument::Clear() {
  root_ = nullptr;
  nodes_.clear();
  nodes_.shrink_to_fit();
  arena_.Release();
}

XmlParseResult XmlDocument::Parse(const char* text, bool allowMultipleRoots,
                                  const XmlParseStop* stop) {
  Clear();
  if (text == nullptr) return FailedAt({}, kXmlNoFailingNode, 0);
  const std::string_view s(text, std::strlen(text));
  // Offsets are 32-bit; a longer text could not report them.
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return FailedAt({}, kXmlNoFailingNode, 0);
  const size_t n = s.size();
  Parser parser(s, arena_, stop);
  // Where the document level stopped, when it fails with no node failing.
  size_t at = 0;
  const bool parsed = [&] {
    size_t pos = 0;
    for (;;) {
      at = pos;
      if (parser.Stopped()) return false;
      if (pos >= n) return true;
      size_t p = SkipSpace(s, pos);
      at = p == kNone ? n : p;
      if (p == kNone) return root_ != nullptr;
      if (s[p] != '<' || p + 1 >= n) return false;
      if (s[p + 1] == '?') {
        XmlDeclaration* declaration = parser.Append<XmlDeclaration>(nodes_);
        if (!parser.Declaration(*declaration, pos, pos)) return parser.Failed(*declaration);
        if (root_ != nullptr) return false;
      } else if (s[p + 1] == '!') {
        if (p + 2 >= n) return false;
        if (s[p + 2] == '-') {
          XmlComment* comment = parser.Append<XmlComment>(nodes_);
          if (!parser.Comment(*comment, pos, pos)) return parser.Failed(*comment);
        } else {
          // A document type declaration: skipped whole by balancing "<" and ">", quotes ignored.
          if (root_ != nullptr) return false;
          int64_t depth = 0;
          size_t i = p;
          for (; i < n; ++i) {
            if (s[i] == '<') {
              ++depth;
            } else if (s[i] == '>' && --depth == 0) {
              break;
            }
          }
          if (i >= n) return false;
          pos = i + 1;
        }
      } else {
        if (root_ != nullptr && !allowMultipleRoots) return false;
        XmlElement* element = parser.Append<XmlElement>(nodes_);
        if (root_ == nullptr) root_ = element;
        if (!parser.Element(*element, pos, 1, pos)) return parser.Failed(*element);
      }
    }
  }();
  if (parsed) return XmlParseResult{};
  const XmlNode* failing = parser.Failing();
  if (failing == nullptr) return FailedAt(s, kXmlNoFailingNode, at);
  // The node's offset is where its step began, which may be whitespace before the construct.
  const size_t start = SkipSpace(s, static_cast<size_t>(failing->offset));
  return FailedAt(s, failing->status, start == kNone ? n : start);
}

}  // namespace tvmsg
