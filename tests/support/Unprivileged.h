#pragma once

// Runs a job as a user whom file modes bind, for rows about a file that user may not read:
// root reads any file whatever its mode, and CI runs the tests as root.
#include <sys/types.h>

#include <functional>
#include <string>

namespace mrvtest {

// The user and group such a job takes under root (nobody and nogroup on Debian).
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

struct UnprivilegedRun {
  std::string skipReason;  // why the job did not run; empty when it ran
  std::string result;      // what the job answered (and how the child ended, when not well)
};

// Runs `job` in a forked child. Under root, `folder` and everything in it are handed to
// kUnprivilegedUser first (links themselves, not their targets), and the child leaves its
// supplementary groups and takes that group and user; so the user stands to the folder's
// files as their owner does, and a file of mode 000 is closed to it. Another user runs the
// job as itself. The folders above `folder` must let the user through. Before the job the
// child checks that a new file of mode 000 in `folder` is closed to it: when it cannot take
// the user, reach the folder or be kept out of such a file (a capability that overrides file
// modes), the job does not run and skipReason says why.
UnprivilegedRun RunAsUnprivilegedUser(const std::string& folder, const std::function<std::string()>& job);

}  // namespace mrvtest
