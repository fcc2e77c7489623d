#pragma once
// Replacing a file's content so that a failure at any point leaves the old file as it was.
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "core/result.h"

namespace shell::os {

// Writes the bytes to a new file created exclusively in the target's folder (readable by its owner
// alone until they are all in, as the folder may be a shared one), flushes it, renames
// it over `target` and flushes the folder. `existing` is the target's status when it exists (a
// regular file): its permission bits, and its owner where the process may give files away, carry
// over; a new file gets the permissions the umask leaves. On failure the temporary file is gone
// and the error is the failing call's system text.
Result<void> replace_file_atomically(const std::string& target, const void* data, std::size_t size,
                                     const struct stat* existing);

}  // namespace shell::os
