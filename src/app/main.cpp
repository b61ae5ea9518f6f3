/*
 * Installs logging before anything else, reads the one known argument and exits with run's status.
 */
#include <cstring>

#include "app/lib.h"
#include "support/log.h"

int main(int argc, char** argv) {
    korvane::log::install();
    korvane::StartOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    return korvane::run(options);
}
