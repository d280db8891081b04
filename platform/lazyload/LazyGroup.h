#pragma once

/* A group of shared libraries that the library calls through trampolines of its own instead
 * of linking them: they are loaded at the first call, so a host that never uses them never
 * pays for loading and relocating them at start. The trampolines, their slots and this
 * descriptor are made at build time from a list of function names (cmake/LazyLoad.cmake). */

#ifdef __cplusplus
extern "C" {
#endif

struct MrvLazyGroup {
  /* The sonames, each ending in a NUL, in load order; an empty one ends the list. */
  const char* libraries;
  /* The function names in slot order, each ending in a NUL. */
  const char* names;
  /* One per name: the trampolines jump through these. Until its function is first called,
   * a slot holds the group's resolver entry, which finds the function and stores it there. */
  void** slots;
  unsigned long count;
  /* The loaded libraries' handles, once the group's first call has loaded them. */
  void* handles;
};

/* Called by a group's resolver entry with the slot the caller's trampoline used: loads the
 * group's libraries at its first call, then finds that slot's function, stores it in the
 * slot and answers it. Each function is looked up at its own first call, as the dynamic
 * loader's lazy binding does. A library that cannot be loaded, or a function it lacks, ends
 * the process with the reason on stderr: callers that can report a missing library check
 * first with platform::lazyload::Require. */
void* mrv_lazy_resolve(struct MrvLazyGroup* group, unsigned long index);

#ifdef __cplusplus
}
#endif
