#include "ZenityRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/spawn/Spawn.h"

namespace vintral {
namespace {

// Output beyond this is not a path a dialog could give; stop reading there.
constexpr std::size_t kMaxOutput = 64 * 1024;

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void CloseEnd(int i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
};

}  // namespace

bool HasDisplay() { return platform::HasDisplay(); }

std::optional<DialogRun> RunZenity(const std::vector<std::string>& arguments) {
  if (!HasDisplay()) return std::nullopt;

  std::vector<std::string> argv{"zenity"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  Pipe out;
  if (pipe2(out.fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = platform::SpawnProgram(argv, out.fds[1]);
  out.CloseEnd(1);
  if (pid < 0) return std::nullopt;

  DialogRun run;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(out.fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (run.output.size() < kMaxOutput) run.output.append(chunk, static_cast<std::size_t>(n));
  }
  run.exitStatus = platform::WaitForChild(pid);
  return run;
}

}  // namespace vintral
