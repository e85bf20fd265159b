// Starts a program as the checks start theirs (Subprocess) and then only waits, to be killed:
//   child-starter [--group] PROGRAM ARGUMENTS...
// Prints "started <pid>" once the program runs, then passes on every line the program writes.
// --group runs the program in a process group of its own, as for a program that starts others.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AppDriver/Subprocess.h"

int main(int argc, char** argv) {
    std::vector<std::string> program(argv + 1, argv + argc);
    const bool group = !program.empty() && program.front() == "--group";
    if (group) program.erase(program.begin());
    if (program.empty()) {
        std::fputs("usage: child-starter [--group] PROGRAM ARGUMENTS...\n", stderr);
        return 2;
    }
    penwise::testing::Subprocess child(program, {.captureOutput = true, .ownGroup = group});
    if (!child.started()) {
        std::fprintf(stderr, "child-starter: cannot start %s\n", program.front().c_str());
        return 1;
    }
    std::printf("started %d\n", int(child.pid()));
    std::fflush(stdout);
    while (const auto line = child.readLine()) {
        std::printf("%s\n", line->c_str());
        std::fflush(stdout);
    }
    while (true) ::pause();
}
