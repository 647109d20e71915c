// The built-in GBK texts decode to the Unicode texts they stand for.
#include <gtest/gtest.h>

#include <string>

#include "support/text_cases.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

// GBK bytes to UTF-8 through the platform's own converter (iconv; on Windows code page 936).
std::string GbkToUtf8(const std::string& gbk) {
#if defined(_WIN32)
  // Code page 936 is converted by way of UTF-16, each step first asking for the length. The strict
  // flag makes a bad byte sequence return 0, and so does an empty text, so both give "<invalid>".
  int wide =
      MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), (int)gbk.size(), nullptr, 0);
  if (wide <= 0) return "<invalid>";
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(936, 0, gbk.data(), (int)gbk.size(), &w[0], wide);
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
  return out;
#else
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  // A GBK character of one or two bytes needs at most three in UTF-8, so three times the size is
  // enough in one call. The input is copied because iconv takes a non-const pointer.
  std::string in = gbk, out(gbk.size() * 3 + 4, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  size_t srcLeft = in.size(), dstLeft = out.size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<invalid>";
  // dstLeft is what iconv left unused, so this keeps just the bytes written.
  out.resize(out.size() - dstLeft);
  return out;
#endif
}

TEST(Texts, built_in_gbk_texts_decode_to_their_unicode_texts) {
  for (const auto& c : tvmsg_test::kTextCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    EXPECT_NE(std::string(c.gbk), std::string(c.utf8)) << "stored as UTF-8, not GBK";
  }
}

}  // namespace
