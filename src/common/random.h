#pragma once

#include <cstddef>

namespace sonorive {

// Fills `out` with `size` bytes from the operating system's cryptographic random source. Throws
// Error when the system cannot deliver them.
void fill_random_bytes(unsigned char* out, size_t size);

}  // namespace sonorive
