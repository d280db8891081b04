/*
 * Runs zenity as a child process and reads the PIN from its standard output through a pipe. The
 * parent reads to the end of the stream, reaps the child, and only then decides whether the answer
 * counts. Small owner classes close the descriptors and destroy the spawn actions on each early
 * return. Failures and a cancel look the same to the caller: an empty result.
 */
#include "QORCrypt2/src/internal/dialogs/PinPrompt.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "certmgr/PINDialogs.h"

extern char** environ;

namespace QORCrypt2Lib {

namespace {

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Destroys the actions only if their set-up succeeded; Get answers null otherwise.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return ok_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Close sets fd_ to -1, so the destructor after an early Close does not close a number that may by
// then belong to another file.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Gives the raw wait status, to be read with WIFEXITED and WEXITSTATUS, or -1 when waiting fails.
// A signal only restarts the wait.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

qorstd::WipedText AskPinWithDesktopPrompt(int pinKind) {
  if (!HasDisplay()) return {};
  int fds[2];
  // O_CLOEXEC keeps both pipe ends from surviving the exec; the copy that adddup2 makes as
  // standard output lacks the flag and stays open in the child.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  FileActions actions;
  if (actions.Get() == nullptr ||
      posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) {
    return {};
  }
  std::string program = "zenity";
  std::string mode = "--password";
  std::string title = pinKind == QORCertMgrc::pinKindSecurityOfficer
                          ? "--title=Security officer PIN of the card"
                          : "--title=PIN of the card";
  char* argv[] = {program.data(), mode.data(), title.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), actions.Get(), nullptr, argv, environ) != 0) return {};
  // While the parent holds a write end, the read loop below would never see the end of the stream.
  writeEnd.Close();

  // Allocated at full size once, so reading never moves the bytes to a new block.
  qorstd::WipedText answer(kMaxPinBytes, '\0');
  std::size_t used = 0;
  bool overflow = false;
  char scratch[256];
  for (;;) {
    // Once 1024 bytes are in, the rest is drained into scratch so the child cannot block on a full
    // pipe. The line end counts too: 1024 PIN bytes and a newline make 1025, which is an overflow.
    char* target = used < kMaxPinBytes ? answer.data() + used : scratch;
    std::size_t room = used < kMaxPinBytes ? kMaxPinBytes - used : sizeof scratch;
    ssize_t n = read(readEnd.Get(), target, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (target == scratch) {
      overflow = true;
    } else {
      used += static_cast<std::size_t>(n);
    }
  }
  OPENSSL_cleanse(scratch, sizeof scratch);
  readEnd.Close();
  int status = WaitFor(pid);
  // zenity exits with a non-zero code when the user cancels.
  if (overflow || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (used > 0 && (answer[used - 1] == '\n' || answer[used - 1] == '\r')) --used;
  // "1234" and a newline leave used at 5, which the loop above trims to 4.
  answer.resize(used);
  if (used == 0) return {};
  return answer;
}

}  // namespace QORCrypt2Lib
