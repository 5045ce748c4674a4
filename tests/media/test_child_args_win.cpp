#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/win_text.h"

int child_main(const std::vector<std::string>& args);

// Arguments as the C runtime splits the Unicode command line, converted to UTF-8.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(sonorive::from_wide(argv[i]));
    }
    return child_main(args);
}
