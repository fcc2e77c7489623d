#pragma once
// A shared folder like the system's temporary folder (world-writable, with the sticky bit) and
// a link in it that another user planted. Only root can give a link to another owner, so other
// runs get the reason to skip instead; the other owner is the system's "nobody" (65534).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace shell::testing {

inline constexpr uid_t other_user = 65534;

// Makes `folder` (mode 1777) and the link `folder`/`name` -> `target`, owned by other_user.
// Returns nullopt when planted, else why it could not be.
inline std::optional<std::string> plant_foreign_link(const std::string& folder, const std::string& name,
                                                     const std::string& target) {
  if (::geteuid() != 0) return "only root can plant a link that another user owns";
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return "could not make " + folder;
  if (::chmod(folder.c_str(), 01777) != 0) return "could not make " + folder + " sticky";
  const std::string link = folder + "/" + name;
  if (::symlink(target.c_str(), link.c_str()) != 0) return "could not make the link " + link;
  if (::lchown(link.c_str(), other_user, other_user) != 0) return "could not give the link to another user";
  return std::nullopt;
}

}  // namespace shell::testing
