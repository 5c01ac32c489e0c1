// The `tether` program: camera tools that run without the desktop window.
#include "tether/doctor/doctor.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return framory::tether::tether_main(args, std::cout, std::cerr);
}
