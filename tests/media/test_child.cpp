// Child program for the process-runner tests.
//   args            print every argument as hex, one per line, on standard output
//   noise N CODE    write N bytes to standard error and N/2 to standard output, exit with CODE
//   stdin           print how many bytes standard input holds
//   lines           write stderr in pieces: "a\rb\nsecond" then "-line\nlast" (no final LF)
//   bytes HEX       write the decoded bytes to standard output
//   sleep MS        sleep, then exit 0
//   hold DIR MS     leave a mark in DIR for MS, and print how many marks DIR held halfway
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"

int child_main(const std::vector<std::string>& args) {
    if (args.empty()) {
        return 2;
    }
    const std::string& mode = args[0];
    if (mode == "args") {
        for (size_t i = 1; i < args.size(); ++i) {
            for (unsigned char c : args[i]) {
                std::printf("%02x", c);
            }
            std::printf("\n");
        }
        return 0;
    }
    if (mode == "noise" && args.size() == 3) {
        const long n = std::atol(args[1].c_str());
        std::string chunk(4096, 'e');
        for (long done = 0; done < n; done += 4096) {
            std::fwrite(chunk.data(), 1, static_cast<size_t>(std::min<long>(4096, n - done)),
                        stderr);
            if (done % 8192 == 0) {
                std::fwrite(std::string(4096, 'o').data(), 1, 4096, stdout);
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        return std::atoi(args[2].c_str());
    }
    if (mode == "stdin") {
        long count = 0;
        while (std::fgetc(stdin) != EOF) {
            ++count;
        }
        std::printf("%ld", count);
        return 0;
    }
    if (mode == "lines") {
        std::fputs("a\rb\nsecond", stderr);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::fputs("-line\nlast", stderr);
        std::fflush(stderr);
        return 0;
    }
    if (mode == "bytes" && args.size() == 2) {
        const std::string& hex = args[1];
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            std::fputc(std::stoi(hex.substr(i, 2), nullptr, 16), stdout);
        }
        return 0;
    }
    if (mode == "hold" && args.size() == 3) {
        namespace fs = std::filesystem;
        const fs::path dir = sonorive::to_path(args[1]);
        const auto half = std::chrono::milliseconds(std::atol(args[2].c_str()) / 2);
        const fs::path mark =
            dir / ("mark-" + std::to_string(std::random_device{}()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::ofstream(mark).put('x');
        std::this_thread::sleep_for(half);
        const auto marks = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        std::this_thread::sleep_for(half);
        fs::remove(mark);
        std::printf("%ld", static_cast<long>(marks));
        return 0;
    }
    if (mode == "sleep" && args.size() == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[1].c_str())));
        return 0;
    }
    return 2;
}
