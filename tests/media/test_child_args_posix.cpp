/*
 * Passes every argument after the program name to child_main, unchanged.
 */
#include <string>
#include <vector>

int child_main(const std::vector<std::string>& args);

int main(int argc, char** argv) {
    return child_main(std::vector<std::string>(argv + 1, argv + argc));
}
