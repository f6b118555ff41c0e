#include <cstring>
#include <iostream>

#include "common/uversion.h"

// Command-line front end. For now it reports the engine's version; the
// migration options come with the command-line front end proper.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::cout << "Vellup " << vellup::kEngineVersion << "\n";
        return 0;
    }
    std::cerr << "Uso: vellup-cli --version\n";
    return 2;
}
