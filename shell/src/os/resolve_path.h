#pragma once
// The one home of link resolution: a path turned into the path of what it names, walked the way
// the kernel walks it, for every path the program checks or acts on (scope checks, the file
// commands, the program's own file reads and writes).
//
// The walk holds the kernel's protected-links rule whether or not the system has switched it
// on: in a folder that is world-writable and sticky (the temporary folder, a shared folder),
// anyone may plant a link, so one is followed only when its owner is this process's user or the
// folder's owner. Anything else is refused with EACCES, as the kernel refuses it.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::os {

// The kernel's protected-links rule: may `follower` follow the link `link` (its lstat) found in
// the folder `folder` (its stat)?
bool may_follow_link(const struct stat& link, const struct stat& folder, uid_t follower);

// `path` (absolute) with every link followed and "." and ".." taken as the kernel takes them:
// ".." goes to the parent of what is resolved so far, a link's target is walked in its place.
// Names that do not exist (or cannot be looked at) are taken as written, so the path of a file
// about to be made resolves too. Errors: EINVAL for a relative path or one holding a NUL,
// ENAMETOOLONG past PATH_MAX, ELOOP after 40 links, EACCES for a link the rule above refuses.
Result<std::string> resolve_path(std::string_view path);

}  // namespace shell::os
