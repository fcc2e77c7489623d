#pragma once
// Opening a path that a scope check has resolved, so that what is opened is what was checked.
//
// A checked path holds no "." or ".." and no link: the check followed every link it met. A link
// found on the way now was swapped in after the check, so none is followed at any component and
// the open fails with ELOOP. What is opened is then known by its descriptor, and everything
// after acts on the descriptor, never on the path again.
#include <sys/types.h>

#include <string>

#include "core/result.h"
#include "os/fd.h"

namespace shell::os {

// open(2) of `resolved` (absolute) with `flags` (O_CLOEXEC and O_NOFOLLOW are added) where no
// component may be a link.
Result<UniqueFd> open_resolved(const std::string& resolved, int flags, mode_t mode = 0);

// The folder an entry of a resolved path lies in, opened the same way, and the entry's own name:
// for calls that act on the entry itself (unlinkat, renameat, mkdirat, fstatat without following).
struct ResolvedEntry {
  UniqueFd folder;
  std::string name;  // "" for the root
};
Result<ResolvedEntry> open_resolved_parent(const std::string& resolved);

// Removes a folder and everything in it through descriptors: a link inside is removed itself,
// and a folder swapped for a link while it is being emptied is not followed.
Result<void> remove_tree_at(int folder, const std::string& name);

}  // namespace shell::os
