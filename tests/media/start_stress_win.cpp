// Not a test: starts one program many times in a row from a window program, as the window starts
// FFmpeg, and counts how the starts ended. scripts/stress-windows-starts.sh runs it under wine with
// the processors kept busy, where a start now and then fails for a passing reason.
//   start_stress PROGRAM COUNT
// Prints one line per failed start and a count per outcome to standard output.

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

#include "common/win_text.h"
#include "media/process.h"

int wmain(int argc, wchar_t** argv) {
    using namespace sonorive;
    if (argc != 3) {
        std::printf("usage: start_stress PROGRAM COUNT\n");
        return 1;
    }
    const std::string program = from_wide(argv[1]);
    const int count = _wtoi(argv[2]);
    std::map<std::string, int> outcomes;
    for (int i = 0; i < count; ++i) {
        std::string outcome;
        try {
            outcome = "exit code " + std::to_string(_run_checked({program, "-version"}).exit_code);
        } catch (const std::exception& e) {
            outcome = std::string("not started: ") + e.what();
            std::printf("start %d: %s\n", i + 1, outcome.c_str());
        }
        ++outcomes[outcome];
    }
    for (const auto& [outcome, n] : outcomes) {
        std::printf("%d × %s\n", n, outcome.c_str());
    }
    return outcomes.size() == 1 && outcomes.begin()->first == "exit code 0" ? 0 : 2;
}
