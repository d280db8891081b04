#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"

namespace mrvtest {

// A peer program started by a test and stopped (by its process id) when the object goes.
// Failures to start throw std::runtime_error.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv (looked up in PATH, no shell) with standard output on a pipe.
  void Start(const std::vector<std::string>& argv);
  // Reads standard output until a line starting with `prefix`; returns the rest of it.
  std::string WaitForLine(const std::string& prefix, int timeoutMs = 60000);
  // Waits until 127.0.0.1:port accepts connections.
  void WaitForPort(int port, int timeoutMs = 60000);
  void Stop();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

// The HTTP(S) peer of tests/peers/http_peer.py. Options are the script's arguments.
class HttpPeer {
 public:
  explicit HttpPeer(const std::vector<std::string>& options = {});
  int Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery, bool https = false) const;

 private:
  TempFolder scratch_;  // the peer's files; goes after the peer has stopped, however it ended
  PeerProcess process_;
  int port_ = 0;
};

// tinyproxy on 127.0.0.1 with Basic authentication (user/password), in a scratch folder.
class TinyProxy {
 public:
  TinyProxy(const std::string& user, const std::string& password);
  int Port() const { return port_; }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  ScratchDir folder_;
  PeerProcess process_;
  int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago (for programs that cannot pick their own).
int FreePort();

}  // namespace mrvtest
