/*
 * Looks up and starts helper programs by argument vector, and collects their exit status. A caller
 * can ask HasDisplay and ProgramExists first, then pass the vector to SpawnProgram. The process id
 * it returns has to go to WaitForChild or into a list given to ReapEndedChildren, or the ended
 * child stays a zombie. No state is kept here between calls.
 */
#include "platform/spawn/Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace platform {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

bool ProgramExists(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return false;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // With <= an empty last entry is tried too: for "/bin:" (5 characters) start becomes 5 and the
  // candidate folder is ".".
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = end > start ? folders.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += program;
    struct stat st {};
    // Folders can carry the execute bit as well, hence the test for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

pid_t SpawnProgram(const std::vector<std::string>& arguments, int stdoutFd) {
  if (arguments.empty()) return -1;
  // argv needs writable char pointers, and these copies must outlive the spawn call.
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The actions run in this order in the child, so stdoutFd is duplicated before the closefrom
  // action closes it.
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The host's descriptors (sockets, key files) do not reach the helper.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ReapEndedChildren(std::vector<pid_t>& children) {
  std::erase_if(children, [](pid_t pid) {
    int status = 0;
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    // A running child gives 0 and stays in the list; ECHILD means there is nothing left to wait
    // for, so that entry goes too.
    return rc == pid || (rc < 0 && errno == ECHILD);
  });
}

}  // namespace platform
