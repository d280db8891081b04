#pragma once

// Test support: a private pcscd with vpcd readers (vsmartcard-vpcd's driver) and
// virtual cards of our own that present chosen ATRs over vpcd's socket protocol.
//
// pcscd always serves /run/pcscd/pcscd.comm; it runs here in its own mount namespace
// with a private folder bound over /run/pcscd, and the test process reaches it through
// PCSCLITE_CSOCK_NAME. pcsc-lite reads that variable once per process, so every test
// that uses PC/SC calls UsePrivatePcscSocket() before its first PC/SC call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pcsc/Pcsc.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Tools.h"

extern char** environ;

namespace mrvtest {

inline constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
inline constexpr const char* kPcscd = "/usr/sbin/pcscd";

// The folder of this process's pcscd socket; sets PCSCLITE_CSOCK_NAME once.
// The folder is removed when the process ends.
inline const std::string& UsePrivatePcscSocket() {
  struct Folder {
    ScratchDir scratch{"mrv-pcsc"};
    Folder() { setenv("PCSCLITE_CSOCK_NAME", scratch.Path("pcscd.comm").c_str(), 1); }
  };
  static const Folder folder;
  return folder.scratch.Path();
}

// The tool that virtual readers need and the set-up did not install, or empty.
inline std::string VirtualReadersToolMissing() {
  if (!std::filesystem::exists(kVpcdDriver)) return "vsmartcard-vpcd is not installed";
  if (!std::filesystem::exists(kPcscd)) return "pcscd is not installed";
  return {};
}

// Why virtual readers cannot run here, or empty when they can. A missing tool fails the
// test on CI; a process without root only skips it.
#define MRV_SKIP_WITHOUT_VIRTUAL_READERS()                                              \
  do {                                                                                  \
    MRV_SKIP_FOR_MISSING_TOOL(::mrvtest::VirtualReadersToolMissing());                  \
    if (geteuid() != 0) GTEST_SKIP() << "a private pcscd needs root (mount namespace)"; \
  } while (0)

// One virtual card: answers vpcd's power, reset and ATR requests and rejects APDUs.
class VirtualCard {
 public:
  VirtualCard(int port, std::vector<std::uint8_t> atr) : atr_(std::move(atr)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        connected_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (connected_) thread_ = std::thread([this] { Serve(); });
  }
  ~VirtualCard() {
    ::shutdown(socket_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
  }
  bool Connected() const { return connected_; }

 private:
  bool ReadAll(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::recv(socket_, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void Send(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    (void)::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  void Serve() {
    for (;;) {
      std::uint8_t header[2];
      if (!ReadAll(header, 2)) return;
      std::vector<std::uint8_t> message((header[0] << 8) | header[1]);
      if (!ReadAll(message.data(), message.size())) return;
      if (message.size() == 1) {
        if (message[0] == 4) Send(atr_);  // get ATR; power off/on and reset need no answer
      } else {
        Send({0x6D, 0x00});
      }
    }
  }

  int socket_ = -1;
  bool connected_ = false;
  std::vector<std::uint8_t> atr_;
  std::thread thread_;
};

// A private pcscd with two vpcd readers ("Virtual PCD 00 00" and "Virtual PCD 00 01"),
// or with none. Cards are inserted by connecting a VirtualCard to the reader's port.
class VirtualReaders {
 public:
  static constexpr const char* kReader0 = "Virtual PCD 00 00";
  static constexpr const char* kReader1 = "Virtual PCD 00 01";

  explicit VirtualReaders(bool withReaders = true) {
    const std::string& folder = UsePrivatePcscSocket();
    const std::string conf = folder + "/conf";
    std::filesystem::remove_all(conf);
    std::filesystem::create_directories(conf);
    // Ports from the process id, so that test processes running side by side differ, and
    // below Linux's ephemeral range (32768 up), where other tests' connections take ports.
    basePort_ = 20000 + static_cast<int>(getpid() % 6000) * 2;
    if (withReaders) {
      std::ofstream(conf + "/vpcd") << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:" << basePort_
                                    << "\nLIBPATH " << kVpcdDriver << "\nCHANNELID " << basePort_ << "\n";
    }
    std::filesystem::remove(folder + "/pcscd.comm");
    std::filesystem::remove(folder + "/pcscd.pid");
    const std::string script = "mkdir -p /run/pcscd && mount --bind " + folder + " /run/pcscd && exec " +
                               kPcscd + " --foreground --auto-exit -c " + conf + " >/dev/null 2>&1";
    const char* argv[] = {"unshare", "-m", "sh", "-c", script.c_str(), nullptr};
    if (posix_spawnp(&pid_, "unshare", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    for (int attempt = 0; attempt < 100 && !ready_; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!std::filesystem::exists(folder + "/pcscd.comm")) continue;
      ready_ = platform::pcsc::Context().IsValid();
    }
  }
  ~VirtualReaders() {
    cards_.clear();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  VirtualReaders(const VirtualReaders&) = delete;
  VirtualReaders& operator=(const VirtualReaders&) = delete;

  bool Ready() const { return ready_; }

  // Inserts a card into reader 0 or 1 and waits until the service reports it.
  bool Insert(int reader, std::vector<std::uint8_t> atr) {
    auto card = std::make_unique<VirtualCard>(basePort_ + reader, std::move(atr));
    if (!card->Connected()) return false;
    cards_[reader] = std::move(card);
    return WaitFor(reader, true);
  }
  bool Remove(int reader) {
    cards_.erase(reader);
    return WaitFor(reader, false);
  }

 private:
  bool WaitFor(int reader, bool present) {
    const char* name = reader == 0 ? kReader0 : kReader1;
    for (int attempt = 0; attempt < 200; ++attempt) {
      const platform::pcsc::Context context;
      if (context.IsValid()) {
        std::vector<platform::pcsc::ReaderState> states(1);
        states[0].name = name;
        const LONG result = platform::pcsc::GetStatusChange(context.Get(), states, 0);
        const platform::pcsc::ReaderState& state = states[0];
        const bool isPresent = (state.eventState & SCARD_STATE_PRESENT) != 0;
        const bool settled =
            !present || (state.eventState & SCARD_STATE_MUTE) != 0 || state.reportedAtrLength > 0;
        if (result == SCARD_S_SUCCESS && isPresent == present && settled) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
  int basePort_ = 0;
  std::map<int, std::unique_ptr<VirtualCard>> cards_;
};

}  // namespace mrvtest
