// The GBK texts of src/util/texts.h with the Unicode texts they must encode.
#pragma once
#include "util/texts.h"

namespace tvmsg_test {
// Pairs each GBK constant of the library with the same text as a readable literal, plus the
// constant's name as a label for telling rows apart. The utf8 member is a plain char string, so it
// holds UTF-8 only when the compiler's execution character set is UTF-8.
struct TextCase {
  const char* name;
  const char* gbk;
  const char* utf8;
};
// Punctuation and % conversions count too: kTextKzDownloadStart has a full-width comma,
// kTextRefreshStart ASCII ones. A new constant needs its own row here.
inline constexpr TextCase kTextCases[] = {
    {"kTextLoadCacheFailed", tvmsg::kTextLoadCacheFailed, "加载SGFILER失败"},
    {"kTextErrorCaption", tvmsg::kTextErrorCaption, "错误"},
    {"kTextKzDownloadFailed", tvmsg::kTextKzDownloadFailed, "调用kz.dll下载失败"},
    {"kTextRefreshThreadName", tvmsg::kTextRefreshThreadName, "下载分组xml文件"},
    {"kTextKzLoadFailed", tvmsg::kTextKzLoadFailed, "KZ模块加载失败!"},
    {"kTextKzDownloadSucceeded", tvmsg::kTextKzDownloadSucceeded, "调用kz.dll下载成功"},
    {"kTextParseSucceeded", tvmsg::kTextParseSucceeded, "解析成功,通知omnel更新tracker分组"},
    {"kTextNetworkStartupFailed", tvmsg::kTextNetworkStartupFailed,
     "网络初始化失败,点击确定后程序将退出!"},
    {"kTextKzDownloadStart", tvmsg::kTextKzDownloadStart,
     "开始调用kz.dll下载%s，设置缓存时间%d(s)"},
    {"kTextRefreshStart", tvmsg::kTextRefreshStart, "开始下载,周期:%d(ms),缓存时间:%u(s)"},
    {"kTextStartRefreshThread", tvmsg::kTextStartRefreshThread, "启动一线程下载tracker分组"},
    {"kTextCacheLoadedParsing", tvmsg::kTextCacheLoadedParsing, "从SGFILE加载成功,正在解析..."},
    {"kTextDownloadSucceeded", tvmsg::kTextDownloadSucceeded, "下载成功,缓存时间:%d(mim)"},
    {"kTextDownloadFailedTryCache", tvmsg::kTextDownloadFailedTryCache,
     "下载失败,尝试从SGFILE加载"},
};
}  // namespace tvmsg_test
