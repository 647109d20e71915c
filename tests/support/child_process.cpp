// Child processes for the tests: CreateProcess on Windows, fork and exec on POSIX.
#include "support/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace tvmsg_test {

#if defined(_WIN32)

// Both variants of RunChild start the program, wait for it against a deadline, end it when the
// deadline passes, and put the outcome in a ChildResult. If no process could be created, the
// result goes back untouched, with started false and exitCode -1. Once started is set, the child
// has been waited for before the exit code is read, also after a forced end.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, uint32_t timeoutMs) {
  ChildResult result;
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& argument : arguments) commandLine += " \"" + argument + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &startup, &process))
    return result;
  result.started = true;
  if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    result.killed = true;
    TerminateProcess(process.hProcess, 99);
    // TerminateProcess only requests the end; without this second wait GetExitCodeProcess could
    // still report the process as running.
    WaitForSingleObject(process.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

#else

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, uint32_t timeoutMs) {
  ChildResult result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    if (chdir(directory.c_str()) == 0) execv(program.c_str(), argv.data());
    // Reached when chdir or execv fails, so the parent sees started true and exit code 127. _exit
    // skips the exit handlers and stream flushing that the child copied from the runner.
    _exit(127);
  }
  result.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.killed = true;
      kill(child, SIGKILL);
      // Collects the killed child, so no zombie stays and status holds SIGKILL, giving 128 + 9 =
      // 137 below.
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

#endif

}  // namespace tvmsg_test
