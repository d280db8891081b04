#include "tests/peers/ScriptedPeer.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/Fixtures.h"

namespace mrvtest {

ScriptedPeer::ScriptedPeer(const nlohmann::json& script, const std::string& tlsStem)
    : tls_(!tlsStem.empty()) {
  std::ofstream(folder_.Path("script.json")) << script.dump();
  std::ofstream(folder_.Path("record.jsonl")).flush();
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv = {python,     std::string(MRV_PEERS_DIR) + "/scripted_peer.py",
                                   "--script", folder_.Path("script.json"),
                                   "--record", folder_.Path("record.jsonl")};
  if (tls_)
    argv.insert(argv.end(),
                {"--cert", FixturePath(tlsStem + "-chain.pem"), "--key", FixturePath(tlsStem + ".key")});
  process_.Start(argv);
  port_ = std::stoi(process_.WaitForLine("PORT "));
}

std::string ScriptedPeer::Url(const std::string& pathAndQuery, const std::string& host) const {
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + pathAndQuery;
}

std::vector<nlohmann::json> ScriptedPeer::Requests() const {
  std::vector<nlohmann::json> requests;
  std::ifstream in(folder_.Path("record.jsonl"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) requests.push_back(nlohmann::json::parse(line));
  return requests;
}

std::string ToBase64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string FromBase64(const std::string& text) {
  std::string bytes(3 * ((text.size() + 3) / 4) + 1, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) throw std::runtime_error("bad Base64 from the peer");
  std::size_t padding = 0;
  for (auto c = text.rbegin(); c != text.rend() && *c == '='; ++c) ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace mrvtest
