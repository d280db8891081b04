#pragma once

// A process that has run out of file descriptors, for as long as the owner lives: the soft
// RLIMIT_NOFILE is lowered to just above the descriptors open now and every free number below
// it is taken, but for `spare` ones. The next open past the spare ones fails with EMFILE, as
// in a host that leaks descriptors. Only the thread that owns it may open files meanwhile.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace mrvtest {

class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(unsigned spare) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    int highest = -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    if (error || highest < 0) return;
    // Room for the spare ones and a few more, so that some are always taken here.
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1 + spare + 8;
    if (lowered.rlim_cur > saved_.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    lowered_ = true;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
    if (taken_.size() < spare) return;
    for (unsigned i = 0; i < spare; ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
    ok_ = true;
  }
  ~DescriptorsTaken() {
    for (const int fd : taken_) ::close(fd);
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
  bool ok_ = false;
  std::vector<int> taken_;
};

}  // namespace mrvtest
