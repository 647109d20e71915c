// Win32 side of the local time service.
#include "platform/clock.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tvmsg::platform {
namespace {
// The local time's offset from UTC, in 100 ns units, as the last LocalTimeNow found it.
std::atomic<int64_t> lastOffset{0};
std::atomic<bool> offsetKnown{false};

int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

FILETIME FileTimeOf(int64_t ticks) {
  const uint64_t value = static_cast<uint64_t>(ticks);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// Broken down by arithmetic alone (no time zone is read).
bool BreakDown(const FILETIME& time, std::tm& out) {
  SYSTEMTIME fields;
  if (!FileTimeToSystemTime(&time, &fields)) return false;
  out = std::tm{};
  out.tm_year = fields.wYear - 1900;
  out.tm_mon = fields.wMonth - 1;
  out.tm_mday = fields.wDay;
  out.tm_hour = fields.wHour;
  out.tm_min = fields.wMinute;
  out.tm_sec = fields.wSecond;
  out.tm_wday = fields.wDayOfWeek;
  return true;
}
}  // namespace

bool LocalTimeNow(std::tm& out) {
  FILETIME utc;
  GetSystemTimeAsFileTime(&utc);
  FILETIME local;
  if (!FileTimeToLocalFileTime(&utc, &local)) return false;
  lastOffset.store(Ticks(local) - Ticks(utc), std::memory_order_relaxed);
  offsetKnown.store(true, std::memory_order_release);
  return BreakDown(local, out);
}

bool LocalTimeNowWithoutWaiting(std::tm& out) {
  // Reading the time zone (GetLocalTime, FileTimeToLocalFileTime) takes a lock that, under Wine,
  // belongs to the host's C library and stays held when the exit ended a thread inside it. The
  // system time is read without a lock; the offset is the one the last stamp used.
  if (!offsetKnown.load(std::memory_order_acquire)) return false;
  FILETIME utc;
  GetSystemTimeAsFileTime(&utc);
  return BreakDown(FileTimeOf(Ticks(utc) + lastOffset.load(std::memory_order_relaxed)), out);
}

}  // namespace tvmsg::platform
