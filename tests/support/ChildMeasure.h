#pragma once

// Runs a job in a child process and measures it: hostile inputs are judged by the CPU time
// and peak resident size of a process that did nothing else.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace mrvtest {

struct Measured {
  std::string result;  // what the child wrote, or how it ended
  double cpuSeconds = 0;
  long peakKiB = 0;
};

// Runs job (answering a string) in a child process and answers its output with the child's
// CPU time and peak resident size (ru_maxrss).
template <typename Job>
Measured InChild(Job job) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed"};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result = job();
    ssize_t written = write(fds[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(fds[1]);
  Measured m;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    m.result.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    m.result += " [child ended with status " + std::to_string(status) + "]";
  m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.peakKiB = usage.ru_maxrss;
  return m;
}

}  // namespace mrvtest
