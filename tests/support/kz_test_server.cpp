// Starting the test HTTP server: fork and exec natively; under Wine CreateProcess runs the Unix
// python3 directly, which gives no handle to wait on. The server is stopped through its control
// port, whose connection closes when the process ends (its stop file is the fallback, and it ends
// by itself when this process has gone or its lifetime is over).
#include "support/kz_test_server.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tvmsg_test {
namespace {

// A path of this process as the Unix server sees it.
std::string UnixPath(const std::string& path) {
#if defined(_WIN32)
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return path;
  std::wstring wide(path.begin(), path.end());
  char* unix = toUnix(wide.c_str());
  if (unix == nullptr) return path;
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
#else
  return path;
#endif
}

#if defined(_WIN32)
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
#endif

Socket OpenSocket() {
#if defined(_WIN32)
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNoSocket;
#endif
  return socket(AF_INET, SOCK_STREAM, 0);
}

// Connects to the server's control port and waits until the server closes the connection, which
// it does by ending. False when there was no server to stop that way.
bool StopThroughControlPort(int port) {
  if (port <= 0) return false;
  Socket s = OpenSocket();
  if (s == kNoSocket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ended = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // A server that does not end is left to its stop file after this long.
#if defined(_WIN32)
    DWORD bound = 10000;
#else
    timeval bound{10, 0};
#endif
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
    char byte = 0;
    // The server sends nothing: the first answer is the close, or a reset at its exit.
    const auto got = recv(s, &byte, 1, 0);
#if defined(_WIN32)
    ended = got == 0 || (got < 0 && WSAGetLastError() != WSAETIMEDOUT);
#else
    ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
#endif
  }
  CloseSocket(s);
  return ended;
}

}  // namespace

KzTestServer::KzTestServer(const std::string& root, bool tls) : tls_(tls) {
  const std::string portFile = files_.Path() + "port";
  std::vector<std::string> arguments = {KZ_TEST_SERVER_SCRIPT, "--root",           UnixPath(root),
                                        "--port-file",         UnixPath(portFile), "--log",
                                        UnixPath(LogFile()),   "--lifetime",       "240"};
  if (tls) {
    arguments.push_back("--tls-cert");
    arguments.push_back(std::string(KZ_TEST_DATA_DIR) + "/kz_tls_cert.pem");
    arguments.push_back("--tls-key");
    arguments.push_back(std::string(KZ_TEST_DATA_DIR) + "/kz_tls_key.pem");
  }
#if defined(_WIN32)
  std::string commandLine = "/usr/bin/python3";
  for (const std::string& argument : arguments) commandLine += " " + Quoted(argument);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return;
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
#else
  std::vector<char*> argv;
  std::string python = "python3";
  argv.push_back(&python[0]);
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    execvp("python3", argv.data());
    _exit(127);
  }
  process_ = child;
#endif
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadFile(portFile);
    if (!text.empty() && text.back() == '\n') {
      std::istringstream ports(text);
      ports >> port_ >> controlPort_;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

KzTestServer::~KzTestServer() {
  const bool ended = StopThroughControlPort(controlPort_);
  if (!ended) WriteFile(files_.Path() + "port.stop", "");
#if !defined(_WIN32)
  if (process_ > 0) {
    pid_t child = static_cast<pid_t>(process_);
    int status = 0;
    if (ended && waitpid(child, &status, 0) == child) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(child, &status, WNOHANG) != child) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
#else
  // Without the control port the server notices the stop file within 100 ms; wait for that so
  // that the scratch folder can go with it.
  if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(200));
#endif
}

std::string KzTestServer::Url(const std::string& mode) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" +
         mode;
}

// Reads the log afresh on each call, so the result is a snapshot that grows as the server writes.
// Each line is one request with three tab-separated fields; a field the line lacks stays empty.
std::vector<ServedRequest> KzTestServer::Requests() const {
  std::vector<ServedRequest> requests;
  std::istringstream in(ReadFile(LogFile()));
  std::string line;
  while (std::getline(in, line)) {
    ServedRequest request;
    std::istringstream fields(line);
    std::getline(fields, request.path, '\t');
    std::getline(fields, request.ifNoneMatch, '\t');
    std::getline(fields, request.ifModifiedSince, '\t');
    requests.push_back(request);
  }
  return requests;
}

// An empty prefix counts every request, since comparing zero characters always matches.
size_t KzTestServer::Count(const std::string& prefix) const {
  size_t n = 0;
  for (const ServedRequest& request : Requests())
    if (request.path.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

bool KzTestServer::AwaitCount(const std::string& prefix, size_t count, int ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The count is tested before the clock, so a count already reached gives true even with ms 0.
  // Each round reads the whole log again.
  while (Count(prefix) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string KzTestCertificate() { return std::string(KZ_TEST_DATA_DIR) + "/kz_tls_cert.pem"; }

int ClosedLocalPort() {
  Socket s = OpenSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
#if defined(_WIN32)
  int size = sizeof address;
#else
  socklen_t size = sizeof address;
#endif
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (s != kNoSocket) CloseSocket(s);
  return port;
}

}  // namespace tvmsg_test
