// Running a program of the build as a child process under a watchdog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvmsg_test {

// What a child's run came to.
struct ChildResult {
  bool started = false;
  bool killed = false;  // the watchdog ended it
  int exitCode = -1;    // its exit code; on POSIX 128 + the signal that ended it
};

// Runs `program` (a full file name) with `arguments` in the folder `directory` and waits for it,
// ending it after `timeoutMs`.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, uint32_t timeoutMs);

}  // namespace tvmsg_test
