#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/peers/PeerProcess.h"
#include "tests/support/ScratchDir.h"

namespace mrvtest {

// The scripted peer of tests/peers/scripted_peer.py: answers each path as the script
// says and records every request (see the script's description of both).
class ScriptedPeer {
 public:
  // tlsStem: a TLS server certificate of the test PKI ("<stem>-chain.pem", "<stem>.key"),
  // or empty for plain HTTP.
  explicit ScriptedPeer(const nlohmann::json& script, const std::string& tlsStem = "");
  int Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery, const std::string& host = "127.0.0.1") const;
  // The requests received so far, oldest first.
  std::vector<nlohmann::json> Requests() const;

 private:
  ScratchDir folder_{"mrv-scripted-peer"};
  PeerProcess process_;
  bool tls_ = false;
  int port_ = 0;
};

// Base64 of text or bytes, and back, for script bodies and recorded ones.
std::string ToBase64(const std::string& bytes);
std::string FromBase64(const std::string& text);

}  // namespace mrvtest
