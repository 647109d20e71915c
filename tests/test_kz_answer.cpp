// kz.dll's HTTP answer reader: framing by length, chunks and close, the head's bounds, and the
// chunk faults libcurl refuses, each answer fed in pieces of several sizes and cut at every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "http_answer.h"

namespace {

// The bytes of `text`, at most `piece` at a time, then the end.
class Pieces : public kz::ByteSource {
 public:
  Pieces(const std::string& text, std::size_t piece) : text_(text), piece_(piece) {}
  long Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({piece_, size, text_.size() - at_});
    text_.copy(buffer, n, at_);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

bool Read(const std::string& text, std::size_t piece, kz::HttpResponse& response,
          uint64_t cap = 1024) {
  Pieces source(text, piece);
  return kz::ReadAnswer(source, cap, response);
}

const std::size_t kPieceSizes[] = {1, 2, 7, 100000000};

TEST(KzAnswer, framed_bodies_arrive_whole_in_any_pieces_and_fail_when_cut) {
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"interim answer first",
       "HTTP/1.1 100 Continue\r\nETag: \"no\"\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "2\r\n\r\nok",
       200, "ok"},
      {"chunks, an extension, trailers",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5;name=value\r\nhello\r\n"
       "000000000000000A\r\n, world!!!\r\n0\r\nTrailer: t\r\n\r\n",
       200, "hello, world!!!"},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nab\r\n0\r\n\r\n",
       200, "ab"},
      {"no body after 304", "HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\n\r\n", 304, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t piece : kPieceSizes) {
      kz::HttpResponse response;
      ASSERT_TRUE(Read(c.text, piece, response)) << "pieces of " << piece;
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(response.body, c.body);
    }
    // Every part of each answer is needed: any shorter run of its bytes is refused.
    for (std::size_t cut = 0; cut < c.text.size(); ++cut) {
      kz::HttpResponse response;
      EXPECT_FALSE(Read(c.text.substr(0, cut), 3, response)) << "cut at " << cut;
    }
  }
  kz::HttpResponse response;
  ASSERT_TRUE(
      Read("HTTP/1.1 200 OK\r\nETag: \"e2\"\r\nLast-Modified: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
           "Location:  /next \r\n\r\nup to the close",
           5, response));
  EXPECT_EQ(response.etag, "\"e2\"");
  EXPECT_EQ(response.lastModified, "Sat, 01 Jan 2000 00:00:00 GMT");
  EXPECT_EQ(response.location, "/next");
  EXPECT_EQ(response.body, "up to the close");
}

TEST(KzAnswer, malformed_or_oversized_answers_are_refused) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no status line", "HTTP/1.1 2000 OK\r\n\r\n"},
      {"not HTTP", "SMTP/1.0 200 OK\r\n\r\n"},
      {"a header without a colon", head + "NoColon\r\n\r\n"},
      {"two lengths", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
      {"a length that is no number", head + "Content-Length: 2x\r\n\r\nab"},
      {"a body shorter than its length", head + "Content-Length: 9\r\n\r\nabc"},
      {"a length over the cap", head + "Content-Length: 1025\r\n\r\n" + std::string(1025, 'b')},
      {"a body up to the close over the cap", head + "\r\n" + std::string(1025, 'b')},
      {"chunks over the cap",
       chunked + "400\r\n" + std::string(1024, 'b') + "\r\n1\r\nb\r\n0\r\n\r\n"},
      {"a size that is no number", chunked + "zz\r\nab\r\n0\r\n\r\n"},
      {"a negative size", chunked + "-5\r\nabcde\r\n0\r\n\r\n"},
      {"17 hex digits", chunked + "00000000000000002\r\nab\r\n0\r\n\r\n"},
      {"a size past 63 bits", chunked + "8000000000000000\r\nab\r\n0\r\n\r\n"},
      {"data longer than its size", chunked + "2\r\nabcd\r\n0\r\n\r\n"},
      {"no last chunk", chunked + "2\r\nab\r\n"},
      {"a header line over 100 KiB", head + "X: " + std::string(100 * 1024, 'h') + "\r\n\r\n"},
      {"a head over 300 KiB", head +
                                  [] {
                                    std::string lines;
                                    for (int i = 0; i < 301; ++i)
                                      lines += "X: " + std::string(1019, 'h') + "\r\n";
                                    return lines;
                                  }() +
                                  "\r\n"},
      {"trailers over 300 KiB", chunked + "0\r\n" +
                                    [] {
                                      std::string lines;
                                      for (int i = 0; i < 301; ++i)
                                        lines += "T: " + std::string(1019, 't') + "\r\n";
                                      return lines;
                                    }() +
                                    "\r\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : kPieceSizes) {
      kz::HttpResponse response;
      EXPECT_FALSE(Read(c.text, piece, response)) << c.what << ", pieces of " << piece;
    }
  }
  // Just inside the bounds.
  kz::HttpResponse response;
  EXPECT_TRUE(Read(head + "X: " + std::string(100 * 1024 - 3, 'h') + "\r\n\r\n", 4096, response));
  EXPECT_TRUE(Read(chunked + "400\r\n" + std::string(1024, 'b') + "\r\n0\r\n\r\n", 4096, response));
  EXPECT_EQ(response.body.size(), 1024u);
}

}  // namespace
