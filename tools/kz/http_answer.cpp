// The answer reader behind kz.dll's own HTTP exchange.
#include "http_answer.h"

#include <string>

namespace kz {
namespace {

// The CRs a line may end in before its LF.
constexpr std::size_t kLineEndSlack = 8;

// A buffer over the source, read from in lines and in runs of bytes.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source) {}

  // The next line without its LF and trailing CRs. False at an error, at the end, or once the
  // line passes `limit` bytes (trailing CRs not counted, up to a few).
  bool Line(std::string& line, std::size_t limit) {
    line.clear();
    for (;;) {
      for (std::size_t i = begin_; i < end_; ++i) {
        if (buffer_[i] != '\n') continue;
        line.append(buffer_ + begin_, i - begin_);
        begin_ = i + 1;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        return line.size() <= limit;
      }
      line.append(buffer_ + begin_, end_ - begin_);
      begin_ = end_;
      std::size_t content = line.size();
      while (content > 0 && line[content - 1] == '\r') --content;
      if (content > limit || line.size() > limit + kLineEndSlack || !Fill()) return false;
    }
  }

  // Appends `count` bytes to `out`; false when the connection ends or fails first.
  bool Bytes(uint64_t count, std::string& out) {
    while (count > 0) {
      if (begin_ == end_ && !Fill()) return false;
      const std::size_t take =
          end_ - begin_ < count ? end_ - begin_ : static_cast<std::size_t>(count);
      out.append(buffer_ + begin_, take);
      begin_ += take;
      count -= take;
    }
    return true;
  }

  // Appends everything up to the end of the connection; false on an error or past `limit`.
  bool Rest(std::string& out, uint64_t limit) {
    for (;;) {
      if (out.size() + (end_ - begin_) > limit) return false;
      out.append(buffer_ + begin_, end_ - begin_);
      begin_ = end_;
      if (!Fill()) return ended_;
    }
  }

 private:
  bool Fill() {
    const long got = source_.Read(buffer_, sizeof buffer_);
    begin_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    ended_ = got == 0;
    return got > 0;
  }

  ByteSource& source_;
  char buffer_[16384];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Trimmed(const std::string& text, std::size_t from) {
  std::size_t begin = from, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/<d>.<d> <ddd>[ <reason>]".
bool StatusLine(const std::string& line, int& status) {
  if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0 || !Digit(line[5]) || line[6] != '.' ||
      !Digit(line[7]) || line[8] != ' ' || !Digit(line[9]) || !Digit(line[10]) ||
      !Digit(line[11]) || (line.size() > 12 && line[12] != ' '))
    return false;
  status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  return true;
}

struct Head {
  int status = 0;
  bool chunked = false;
  bool hasLength = false;
  uint64_t length = 0;
};

// One answer's status line and headers. `total` counts the head's bytes across interim answers.
bool ReadHead(Reader& reader, std::size_t& total, HttpResponse& response, Head& head) {
  std::string line;
  if (!reader.Line(line, kMaxHeaderLineBytes) || !StatusLine(line, head.status)) return false;
  total += line.size() + 2;
  for (;;) {
    if (!reader.Line(line, kMaxHeaderLineBytes)) return false;
    total += line.size() + 2;
    if (total > kMaxHeaderBytes) return false;
    if (line.empty()) return true;
    if (line[0] == ' ' || line[0] == '\t') continue;  // a folded line continues a header we skip
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string name = Lower(line.substr(0, colon));
    const std::string value = Trimmed(line, colon + 1);
    if (name == "etag") {
      response.etag = value;
    } else if (name == "last-modified") {
      response.lastModified = value;
    } else if (name == "location") {
      response.location = value;
    } else if (name == "transfer-encoding") {
      head.chunked = Lower(value).find("chunked") != std::string::npos;
    } else if (name == "content-length") {
      uint64_t length = 0;
      if (value.empty() || value.size() > 19) return false;
      for (char c : value) {
        if (!Digit(c)) return false;
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      if (head.hasLength && length != head.length) return false;
      head.hasLength = true;
      head.length = length;
    }
  }
}

int HexValue(char c) {
  if (Digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The chunk size at the start of `line` (what follows it, extensions, is skipped as libcurl
// skips it): one to 16 hex digits whose value is a signed 64-bit number, as libcurl keeps it.
bool ChunkSize(const std::string& line, uint64_t& size) {
  size = 0;
  std::size_t digits = 0;
  for (; digits < line.size() && HexValue(line[digits]) >= 0; ++digits) {
    if (digits == 16) return false;
    size = size * 16 + static_cast<uint64_t>(HexValue(line[digits]));
  }
  return digits > 0 && size <= uint64_t{INT64_MAX};
}

bool ChunkedBody(Reader& reader, std::size_t& total, uint64_t maxBodyBytes, std::string& body) {
  std::string line;
  for (;;) {
    uint64_t size = 0;
    if (!reader.Line(line, kMaxHeaderLineBytes) || !ChunkSize(line, size)) return false;
    if (size == 0) break;
    if (size > maxBodyBytes - body.size() || !reader.Bytes(size, body)) return false;
    // The chunk's data ends with its line end and nothing else.
    if (!reader.Line(line, 0)) return false;
  }
  // Trailers up to the empty line, counted with the head.
  for (;;) {
    if (!reader.Line(line, kMaxHeaderLineBytes)) return false;
    total += line.size() + 2;
    if (total > kMaxHeaderBytes) return false;
    if (line.empty()) return true;
  }
}

}  // namespace

bool ReadAnswer(ByteSource& source, uint64_t maxBodyBytes, HttpResponse& response) {
  response = HttpResponse();
  Reader reader(source);
  std::size_t total = 0;
  Head head;
  do {
    response = HttpResponse();
    head = Head();
    if (!ReadHead(reader, total, response, head)) return false;
  } while (head.status >= 100 && head.status < 200 && head.status != 101);
  response.status = head.status;
  if (head.status == 204 || head.status == 304 || head.status == 101) return true;
  if (head.chunked) return ChunkedBody(reader, total, maxBodyBytes, response.body);
  if (head.hasLength)
    return head.length <= maxBodyBytes && reader.Bytes(head.length, response.body);
  return reader.Rest(response.body, maxBodyBytes);
}

}  // namespace kz
