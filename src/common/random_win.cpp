/*
 * Fills the buffer from the system-preferred generator in chunks no longer than ULONG_MAX, since
 * BCryptGenRandom takes a ULONG length; a negative NTSTATUS means failure and throws Error.
 */
#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <string>

#include "common/error.h"
#include "common/random.h"

namespace sonorive {

void fill_random_bytes(unsigned char* out, size_t size) {
    while (size > 0) {
        const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        const NTSTATUS status =
            BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            throw Error("无法取得系统随机数：NTSTATUS " + std::to_string(status));
        }
        out += chunk;
        size -= chunk;
    }
}

}  // namespace sonorive
