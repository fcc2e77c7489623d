#include "memory_hint.h"

#include <sys/mman.h>

#include <cstdint>

namespace app::files {

namespace {
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// Below this a buffer gains little, and small allocations do not come from their own mapping.
constexpr std::size_t kWorthIt = 4 * kHugePage;
}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size < kWorthIt) return;
  // Only whole huge pages inside the buffer can be backed by one.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void resize_buffer(std::string& s, std::size_t size) {
  if (size > s.capacity()) {
    // Reserve first, so that the advice is given before the new memory is touched.
    s.reserve(size);
    advise_huge_pages(s.data(), s.capacity());
  }
#ifdef __cpp_lib_string_resize_and_overwrite
  // The new characters are about to be overwritten; filling them with zeros first would cost a
  // pass over the whole buffer.
  s.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
#else
  s.resize(size);
#endif
}

}  // namespace app::files
