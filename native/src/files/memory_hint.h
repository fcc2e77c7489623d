#pragma once
// Buffers for whole files. Touching a fresh 4 KiB page costs a page fault, and for a 100 MB file
// those faults can cost more than the decoding itself (much more on virtual machines). Backing
// large buffers with huge pages cuts the number of faults by a factor of 512.
#include <cstddef>
#include <string>

namespace app::files {

// Asks the kernel to back the not yet touched memory of a large buffer with huge pages. A hint
// only: without support it does nothing.
void advise_huge_pages(void* data, std::size_t size);

// Resizes `s` to `size` characters for the caller to overwrite, making a new allocation
// huge-page backed when it is large. Characters past the old size are unspecified.
void resize_buffer(std::string& s, std::size_t size);

}  // namespace app::files
