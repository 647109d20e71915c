// The test HTTP server (kz_http_server.py) as a test sees it: started on a free local port with
// a folder of files, stopped when the object goes, its request log readable.
#pragma once

#include <string>
#include <vector>

#include "support/test_files.h"

namespace tvmsg_test {

// One request the server received.
struct ServedRequest {
  std::string path;
  std::string ifNoneMatch;      // "-" when not sent
  std::string ifModifiedSince;  // "-" when not sent
};

class KzTestServer {
 public:
  // Starts the server over `root` (a folder ending in the separator) and waits at most 10 s for
  // its port; Port() is 0 when it did not come up. With `tls`, it speaks HTTPS with the test
  // certificate of tests/data.
  explicit KzTestServer(const std::string& root, bool tls = false);
  ~KzTestServer();
  KzTestServer(const KzTestServer&) = delete;
  KzTestServer& operator=(const KzTestServer&) = delete;

  int Port() const { return port_; }
  // http(s)://127.0.0.1:<port>/<mode>
  std::string Url(const std::string& mode) const;
  std::vector<ServedRequest> Requests() const;
  // The requests whose path starts with `prefix`.
  size_t Count(const std::string& prefix) const;
  // Waits at most `ms` until Count(prefix) reaches `count`.
  bool AwaitCount(const std::string& prefix, size_t count, int ms) const;
  // The request log's file name, for a child host that waits on it.
  std::string LogFile() const { return files_.Path() + "requests.log"; }

 private:
  ScratchDirectory files_;
  int port_ = 0;
  int controlPort_ = 0;
  bool tls_ = false;
  long process_ = 0;
};

// The certificate the TLS server presents, for ca_file.
std::string KzTestCertificate();
// A local port on which nothing listens.
int ClosedLocalPort();

}  // namespace tvmsg_test
