// The shared start of child programs: a child that ends early fails the write that follows
// (EPIPE), not the test binary (SIGPIPE), and every child starts with SIGPIPE at its default
// action whatever the test process does with it, as openssl, xmlsec1 and the hosts expect.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/Process.h"

namespace {

// The SigIgn or SigBlk mask of /proc/<pid>/status text.
unsigned long long SignalMask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  ADD_FAILURE() << "no " << field << " in\n" << status;
  return ~0ull;
}

constexpr unsigned long long kSigpipeBit = 1ull << (SIGPIPE - 1);

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool SigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

TEST(PipedProgram, AWriteToAProgramThatEndedFailsNamingItAndTheTestGoesOn) {
  const mrvtest::PipedProgram program = mrvtest::StartPiped({"true"});
  ASSERT_GT(program.pid, 0);
  EXPECT_EQ(mrvtest::WaitForExit(program.pid), 0);
  const std::string error = mrvtest::WriteInput(program, "go\n");
  EXPECT_NE(error.find("cannot write to true (pid " + std::to_string(program.pid) + "): "), std::string::npos)
      << error;
  EXPECT_NE(error.find("ended or closed its standard input"), std::string::npos) << error;
  EXPECT_FALSE(SigpipePending()) << "the write's SIGPIPE is taken back";
  EXPECT_FALSE(SigpipeBlocked()) << "the thread's signal mask is as before";
  ::close(program.input);
  ::close(program.output);
}

TEST(PipedProgram, AWriteToARunningProgramArrives) {
  const mrvtest::PipedProgram program = mrvtest::StartPiped({"head", "-n", "1"});
  ASSERT_GT(program.pid, 0);
  EXPECT_EQ(mrvtest::WriteInput(program, "go\n"), "");
  ::close(program.input);
  EXPECT_EQ(mrvtest::ReadLine(program.output), "go");
  ::close(program.output);
  EXPECT_EQ(mrvtest::WaitForExit(program.pid), 0);
}

// An ignored signal stays ignored across exec: the children must not take that on.
TEST(PipedProgram, ChildrenStartWithSigpipeAtItsDefaultAndNothingBlocked) {
  struct sigaction ignore = {};
  struct sigaction before = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  sigset_t blocked, mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &mask);

  int status = -1;
  const std::string run = mrvtest::RunProgram({"cat", "/proc/self/status"}, &status);
  const mrvtest::PipedProgram program = mrvtest::StartPiped({"cat", "/proc/self/status"});
  std::string piped;
  if (program.pid > 0) {
    ::close(program.input);
    for (std::string line; !(line = mrvtest::ReadLine(program.output)).empty();) piped += line + "\n";
    ::close(program.output);
    mrvtest::WaitForExit(program.pid);
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGPIPE, &before, nullptr);

  EXPECT_EQ(status, 0);
  ASSERT_GT(program.pid, 0);
  for (const auto& [how, text] : {std::pair{"RunProgram", run}, {"StartPiped", piped}}) {
    SCOPED_TRACE(how);
    EXPECT_EQ(SignalMask(text, "SigIgn") & kSigpipeBit, 0u);
    EXPECT_EQ(SignalMask(text, "SigBlk"), 0u);
  }
}

}  // namespace
