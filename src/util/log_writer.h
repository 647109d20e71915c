// WriteLog: the diagnostic log, one time-stamped line per call in <channel>.log beside the host.
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg {

// The process-wide switch read at attach; any non-zero value turns the log on.
void SetLogEnabled(int32_t value);
int32_t LogEnabled();

// Appends "<local time>\t<message>\r\n" to <host directory><channel>.log when the log is on.
// Reports nothing; a null channel or format writes nothing. A message too long for the 4096-byte
// line is cut so that the line still ends in CR LF; a path over 511 bytes drops the line.
void WriteLog(const char* channel, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// When the log is on, opens <host directory><channel>.log for WriteLogWithoutWaiting and keeps it
// open; called at attach, it also opens the log to WriteLog again after CloseLogForExit. Release
// closes the file.
void PrepareLogWithoutWaiting(const char* channel);
void ReleaseLogWithoutWaiting();
// Appends "<local time>\t<message>\r\n" to the file that PrepareLogWithoutWaiting opened, as one
// write that takes no lock, opens nothing and allocates nothing: for the detach handler at process
// exit, where a thread that the exit ended may have held any lock (the log's, the heap's). Writes
// nothing when no file is open or the line would not fit its buffer.
void WriteLogWithoutWaiting(const char* message);
// For the detach at process exit, before its line: from now on WriteLog writes nothing, and lines
// already being written are waited for, `waitMs` at most (0 where the exit has ended the other
// threads, which may have been ended inside a line), so that the exit's line comes last.
void CloseLogForExit(uint32_t waitMs);

}  // namespace tvmsg
