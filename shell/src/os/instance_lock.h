#pragma once
// What one running copy of the program per data folder rests on: a lock file that a second start
// cannot take while the first copy (or a helper it left) still runs, and a Unix-domain socket
// beside it on which the first copy hears later starts.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "os/fd.h"

namespace shell::os {

// Takes an exclusive lock on the file `path` (made, readable by its owner alone, when missing).
// The lock lasts while the descriptor is open here or in a process that shares it. Nothing when
// another process holds the lock; the system's text when the file cannot be opened.
Result<std::optional<UniqueFd>> try_lock_file(const std::string& path);

// A listening socket at `path`; a socket file left by an ended process is replaced. Long paths,
// which a socket address cannot hold, are reached through their folder's descriptor.
Result<UniqueFd> listen_unix(const std::string& path);
// A connection to the socket at `path`; the system's text when nobody listens there.
Result<UniqueFd> connect_unix(const std::string& path);
// The user id of the process at the other end of a connected socket, or nothing.
std::optional<unsigned> peer_uid(int fd);

// The arguments this process was started with, its own name first.
std::vector<std::string> command_line();

}  // namespace shell::os
