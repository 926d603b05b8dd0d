// deploywebassets <dir>: deploys the web assets the way the program does, with <dir> as
// the application data root, and prints the asset folder. The page tests load from there,
// and the deployment test runs it as "the next run of the program".
#include "u_webassets.h"

#include <cstdlib>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: deploywebassets <dir>\n";
        return 2;
    }
    ::setenv("APPDATA", argv[1], 1);
    try {
        tsr::DeployWebAssets();
        std::cout << tsr::TermPagePath().parent_path().string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "deploywebassets: " << e.what() << "\n";
        return 1;
    }
}
