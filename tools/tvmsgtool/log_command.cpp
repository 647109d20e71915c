// tvmsgtool log: the library's tvmsg.log and sg.log lines as UTF-8, each with its English gloss
// and the step of the library's work it belongs to.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "acquisition/downloader_module.h"
#include "acquisition/group_refresh_thread.h"
#include "commands.h"
#include "tool_io.h"
#include "util/texts.h"

namespace tvmsg::tool {
namespace {

// One line the library writes: its format as passed to WriteLog, the gloss (with %1, %2 for the
// values) and the step.
struct KnownLine {
  const char* format;
  const char* gloss;
  const char* step;
};

const KnownLine kKnownLines[] = {
    {"DLL_PROCESS_ATTACH", "the library is loaded into the host process", "attach"},
    {"DLL_PROCESS_DETACH", "the library is unloaded from the host process", "detach"},
    {kTextStartRefreshThread, "a thread is started to download the tracker groups (LSG)", "start"},
    // The frame's line (the tool does not reach into the frame).
    {"Refresh_busy,manager_left_alive",
     "an unload found the refresh still running and left its state alive", "detach"},
    {kTextRefreshStart, "a refresh starts: period %1 ms, cache time %2 s", "refresh"},
    {kTextKzDownloadStart, "the downloader is asked for %1 with a cache time of %2 s", "download"},
    {kTextKzDownloadFailed, "the downloader's fetch failed", "download"},
    {kTextKzDownloadSucceeded, "the downloader's fetch succeeded", "download"},
    {kDocumentTooLargeLine, "the downloaded document is over the size limit and is refused",
     "download"},
    {kTextParseSucceeded, "the document is installed; the host is notified to update its groups",
     "parse"},
    {kTextDownloadSucceeded, "the refresh succeeded; the document's cache time is %1 minutes",
     "refresh"},
    {kTextDownloadFailedTryCache, "the refresh failed; the groups are loaded from SGFILE.dat",
     "cache"},
    {kTextCacheLoadedParsing, "SGFILE.dat is loaded and is being parsed", "cache"},
    {kTextLoadCacheFailed, "SGFILE.dat could not be loaded", "cache"},
    {kRefreshExceptionLine, "an error inside the refresh was contained", "refresh"},
    {"Load1", "cache load: begins", "cache load"},
    {"Load2,%s", "cache load: the file %1 is open and its size is acceptable", "cache load"},
    {"Load3", "cache load: the file is read", "cache load"},
    {"Load4", "cache load: the cipher text is deciphered", "cache load"},
    {"Load5", "cache load: the Base32 text is decoded", "cache load"},
    {"Load6", "cache load: the digest is computed", "cache load"},
    {"Load7", "cache load: the digest matches; the text is taken", "cache load"},
    {"Load_exception,load=%s", "cache load: the file is refused (%1)", "cache load"},
    {"Load9", "cache load: ends", "cache load"},
    {"GetListHI_begin", "selection: a group's server list is asked for", "select"},
    {"GetListHI_gethi_end", "selection: the list is built", "select"},
    {"GetListHI_ok", "selection: the list is handed out", "select"},
    {"GetListHI_failed", "selection: no list could be handed out", "select"},
    {"%d.%d.%d.%d:%d,", "selection: server %1.%2.%3.%4:%5 is in the list", "select"},
    {"MGBIMS1", "MGBIMS: the request is being built", "build"},
    {"MGBIMS2", "MGBIMS: the request is built", "build"},
};

// Matches `text` against a printf format of %s, %d and %u conversions; the values in order.
bool Match(const char* format, const char* text, std::vector<std::string>& values) {
  if (*format == '\0') return *text == '\0';
  if (format[0] == '%' && (format[1] == 'd' || format[1] == 'u')) {
    const char* end = text;
    if (format[1] == 'd' && *end == '-') ++end;
    const char* digits = end;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == digits) return false;
    // Digits are taken greedily, as a number never continues into the text that follows.
    values.emplace_back(text, static_cast<size_t>(end - text));
    if (Match(format + 2, end, values)) return true;
    values.pop_back();
    return false;
  }
  if (format[0] == '%' && format[1] == 's') {
    for (const char* end = text;; ++end) {
      values.emplace_back(text, static_cast<size_t>(end - text));
      if (Match(format + 2, end, values)) return true;
      values.pop_back();
      if (*end == '\0') return false;
    }
  }
  return *format == *text && Match(format + 1, text + 1, values);
}

std::string Gloss(const char* pattern, const std::vector<std::string>& values) {
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      const size_t i = static_cast<size_t>(p[1] - '1');
      if (i < values.size()) out += values[i];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// GBK bytes as UTF-8; a byte that is no GBK sequence becomes U+FFFD.
std::string GbkToUtf8(const std::string& text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return text;
#if defined(_WIN32)
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : 2;
    wchar_t wide[2];
    const int got = i + n <= text.size()
                        ? MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, text.data() + i,
                                              static_cast<int>(n), wide, 2)
                        : 0;
    if (got <= 0) {
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    char utf8[8];
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, got, utf8, sizeof utf8, nullptr, nullptr);
    out.append(utf8, static_cast<size_t>(bytes > 0 ? bytes : 0));
    i += n;
  }
  return out;
#else
  iconv_t convert = iconv_open("UTF-8", "GBK");
  if (convert == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  std::string in = text;
  char* from = in.data();
  size_t left = in.size();
  while (left > 0) {
    char buffer[256];
    char* to = buffer;
    size_t room = sizeof buffer;
    const size_t done = iconv(convert, &from, &left, &to, &room);
    out.append(buffer, static_cast<size_t>(to - buffer));
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      // Not GBK here (or cut at the end): one byte is replaced and the rest goes on.
      out += "\xef\xbf\xbd";
      ++from;
      --left;
    }
  }
  iconv_close(convert);
  return out;
#endif
}

// The channel a file's name gives ("tvmsg" for tvmsg.log, "sg" for sg.log), else empty.
std::string ChannelOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "tvmsg.log") return "tvmsg";
  if (name == "sg.log") return "sg";
  return "";
}

}  // namespace

int LogCommand(const Arguments& a, ToolStreams& io) {
  const std::string command = "log";
  if (a.words.empty()) return UsageError(io, a, command, "log takes one FILE or more");
  Value lines = Value::Array();
  int64_t unknown = 0;
  for (const std::string& file : a.words) {
    std::string text, error;
    if (!ReadInput(file, io, text, error)) return Fail(io, a, command, kExitUsage, error);
    const std::string channel = ChannelOf(file);
    size_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const size_t tab = line.find('\t');
      const std::string stamp = tab == std::string::npos ? std::string() : line.substr(0, tab);
      const std::string message = tab == std::string::npos ? line : line.substr(tab + 1);
      const KnownLine* known = nullptr;
      std::vector<std::string> values;
      for (const KnownLine& k : kKnownLines) {
        values.clear();
        if (Match(k.format, message.c_str(), values)) {
          known = &k;
          break;
        }
      }
      for (std::string& v : values) v = GbkToUtf8(v);
      const std::string utf8 = GbkToUtf8(message);
      const std::string gloss = known != nullptr ? Gloss(known->gloss, values) : std::string();
      const std::string step = known != nullptr ? known->step : "unknown";
      if (known == nullptr) ++unknown;
      Value entry = Value::Object();
      entry.Set("file", Value::Text(file));
      entry.Set("line", Value::Int(static_cast<int64_t>(number)));
      entry.Set("channel", Value::Text(channel));
      entry.Set("time", Value::Text(stamp));
      entry.Set("text", Value::Utf8(utf8));
      entry.Set("gloss", Value::Utf8(gloss));
      entry.Set("step", Value::Text(step));
      if (a.json) {
        lines.Push(std::move(entry));
      } else {
        io.Write(stamp + (stamp.empty() ? "" : "  ") + "[" + step + "] " + utf8 +
                 (gloss.empty() ? std::string() : "  -- " + gloss) + "\n");
      }
    }
  }
  Value body = Value::Object();
  body.Set("unknown", Value::Int(unknown));
  body.Set("lines", lines);
  return Finish(io, a, command, kExitOk, "", body);
}

}  // namespace tvmsg::tool
