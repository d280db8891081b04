/*
 * Starts child programs without a shell and talks to them through pipes. RunProgram does it all in
 * one call: it spawns, reads to the end of the output and then waits. StartPiped returns while the
 * program runs; the caller then uses WriteInput, ReadLine and WaitForExit, and owns both
 * descriptors and the process id. Calls interrupted by a signal (EINTR) are made again.
 */
#include "Process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace mrvtest {
namespace {

// Spawn attributes that give the child SIGPIPE's default action and an empty signal mask: an
// ignored signal stays ignored across exec, so a test process (or whatever started it) that
// ignores SIGPIPE would otherwise hand that on to openssl, xmlsec1 or a host.
class DefaultSignals {
 public:
  DefaultSignals() {
    posix_spawnattr_init(&attributes_);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    // posix_spawn heeds the two signal sets only when these flags are set.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  ~DefaultSignals() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

std::string RunProgram(const std::vector<std::string>& argv, int* status) {
  // Set first, so that each early return below reports a failure.
  if (status) *status = -1;
  if (argv.empty()) return {};
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  // Closed only after both copies are made; the child then holds the pipe just as its standard
  // output and error.
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const DefaultSignals signals;
  int rc = posix_spawnp(&pid, args[0], &actions, signals.Get(), args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end has to go: while it is open, read() never reports the end of the
  // output.
  close(pipeFds[1]);

  std::string out;
  if (rc == 0) {
    std::array<char, 4096> chunk{};
    // The output is drained before waitpid: a child that fills the pipe blocks until someone
    // reads, and would never end.
    for (;;) {
      ssize_t n = read(pipeFds[0], chunk.data(), chunk.size());
      if (n > 0) {
        out.append(chunk.data(), static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  close(pipeFds[0]);
  if (rc != 0) return out;

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (status) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

PipedProgram StartPiped(const std::vector<std::string>& argv) {
  PipedProgram program;
  if (argv.empty()) return program;
  program.name = argv[0];
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children; a stray copy of the write end would hide
  // the end of input from this program. The copies dup2 makes in the child do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return program;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return program;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const DefaultSignals signals;
  // A failed start shows in pid alone: input and output still get open descriptors below.
  if (posix_spawnp(&program.pid, args[0], &actions, signals.Get(), args.data(), environ) != 0)
    program.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  program.input = in[1];
  program.output = out[0];
  return program;
}

std::string WriteInput(const PipedProgram& program, std::string_view bytes) {
  const std::string who = program.name + " (pid " + std::to_string(program.pid) + ")";
  if (program.input < 0) return "no standard input of " + who + " to write to";
  sigset_t pipeSignal, before, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Blocked before the pending set is read, so that a SIGPIPE raised by the write stays pending
  // instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  // A SIGPIPE that was pending before stays pending; only this write's own is taken back.
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  int error = 0;
  // A pipe may take fewer bytes than offered, so writing goes on from `done`.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(program.input, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // With one pending beforehand, the two cannot be told apart, and it is left alone.
  if (error == EPIPE && !wasPending) {
    // A zero timeout only polls; the write's signal is already pending when EPIPE comes back.
    const timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  // Only now: unblocking with the signal still pending would deliver it.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error == 0) return {};
  std::string what = "cannot write to " + who + ": " + std::strerror(error);
  if (error == EPIPE) what += " (it has ended or closed its standard input)";
  return what;
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    // One byte at a time, so that nothing after the line feed is taken from the next ReadLine.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // The end of the output or a read error also ends the line, giving what was read so far.
    if (n != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // Any other error, such as ECHILD for a program already waited for, cannot be cured by trying
    // again.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mrvtest
