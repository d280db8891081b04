/*
 * Runs a job in a forked child that gives up root, and brings its answer back through a pipe. The
 * parent hands over the folder while it is still root; the child then changes user, probes its
 * rights and sends one message whose first byte tells an answer from a reason to skip. The parent
 * reads that message to its end, reaps the child and fills in the result. Its own user never
 * changes.
 */
#include "tests/support/Unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace mrvtest {
namespace {

// The child's first byte: 'R' before the job's answer, 'S' before a reason not to run it.
constexpr char kRan = 'R';
constexpr char kSkipped = 'S';

// Reads errno, so call it straight after the call that failed.
std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Hands the folder and all in it to the unprivileged user; empty, or what failed.
std::string HandOver(const std::string& folder) {
  std::error_code error;
  const auto chown = [](const std::filesystem::path& path) {
    return ::lchown(path.c_str(), kUnprivilegedUser, kUnprivilegedGroup) == 0;
  };
  if (!chown(folder)) return Failure(("lchown " + folder).c_str());
  // A listing error ends the loop without throwing and is reported after it.
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!chown(it->path())) return Failure(("lchown " + it->path().string()).c_str());
  }
  return error ? "listing " + folder + ": " + error.message() : "";
}

// In the child: takes the user (under root), then checks that file modes bind it; empty, or
// why the job cannot run.
std::string BecomeUnprivileged(const std::string& folder) {
  // The groups go first, since the process loses the right to change them once setuid succeeds.
  // Under root setuid also replaces the saved user, so taking root back must fail.
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0) return Failure("setgroups");
    if (::setgid(kUnprivilegedGroup) != 0) return Failure("setgid 65534");
    if (::setuid(kUnprivilegedUser) != 0) return Failure("setuid 65534");
    if (::setuid(0) == 0) return "root could be taken back after setuid 65534";
  }
  const std::string probe = folder + "/.unprivileged-probe-" + std::to_string(::getpid());
  // Mode 000 does not affect the descriptor that creates the file, only later opens, so this open
  // tests writing in the folder and the next one tests the mode.
  const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
  if (made < 0) return Failure(("uid " + std::to_string(::geteuid()) + " cannot write in " + folder).c_str());
  ::close(made);
  const int opened = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  ::unlink(probe.c_str());
  if (opened >= 0) {
    ::close(opened);
    return "uid " + std::to_string(::geteuid()) +
           " reads a file of mode 000 (a capability overrides file modes)";
  }
  return "";
}

// A write may take only part of the bytes, so it goes on from where the last one stopped; an error
// other than EINTR ends it silently.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

UnprivilegedRun RunAsUnprivilegedUser(const std::string& folder, const std::function<std::string()>& job) {
  UnprivilegedRun run;
  if (::geteuid() == 0) {
    run.skipReason = HandOver(folder);
    if (!run.skipReason.empty()) return run;
  }
  int fds[2];
  // Close-on-exec keeps the write end out of programs the job starts; one that outlived the child
  // would hold back the end of file the parent waits for.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.skipReason = Failure("pipe");
    return run;
  }
  // Empties the stdio buffers, so the child does not inherit pending output and print it a second
  // time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.skipReason = Failure("fork");
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const std::string refused = BecomeUnprivileged(folder);
    WriteAll(fds[1], refused.empty() ? kRan + job() : kSkipped + refused);
    // No exit handlers: the parent's folders, libraries and test state stay the parent's.
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  // Reading comes before waitpid: a child with an answer larger than the pipe holds would block in
  // write while the parent waited for it.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answer.empty() && answer[0] == kSkipped) {
    run.skipReason = answer.substr(1);
    return run;
  }
  // A job that answers "" still sends "R", so an empty message means the child ended before it
  // wrote. The status is the raw waitpid value: exit code 1 shows as 256 on Linux.
  run.result = answer.empty() ? "" : answer.substr(1);
  if (answer.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    run.result += " [child ended with status " + std::to_string(status) + "]";
  return run;
}

}  // namespace mrvtest
