/*
 * Fills the buffer from getrandom, looping because one call may deliver fewer bytes than asked and
 * retrying when a signal interrupts it; any other failure throws Error.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/random.h"

namespace sonorive {

void fill_random_bytes(unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error(std::string("无法取得系统随机数：") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace sonorive
