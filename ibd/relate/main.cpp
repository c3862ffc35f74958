// corvan-relate: per pair of samples, the cM they share on one haplotype
// (IBD1) and on both (IBD2), the kinship that implies and the degree of
// relationship, from segment files in hap-ibd's .ibd layout. This file reads
// the command line (relate_options.h) and runs relate_run.h.
#include <csignal>
#include <cstdio>
#include <string>

#include "errors.h"
#include "relate_options.h"
#include "relate_run.h"

namespace {

const char kVersion[] = "corvan-relate " CORVAN_VERSION "\n";

void complain(const std::string& message) {
    std::fprintf(stderr, "corvan-relate: %s\n", message.c_str());
}

int run(int argc, char** argv) {
    const corvan::RelateOptions options = corvan::parseRelateOptions(argc, argv);
    if (options.help || argc <= 1) {
        std::fputs(corvan::relateHelpText().c_str(), options.help ? stdout : stderr);
        return options.help ? 0 : 1;
    }
    if (options.version) {
        std::fputs(kVersion, stdout);
        return 0;
    }
    return corvan::runRelate(options);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe is an EPIPE write error, which removes the other outputs'
    // temporary files before the run ends with status 141.
    std::signal(SIGPIPE, SIG_IGN);
    return corvan::runProgram(
        [&] {
            try {
                return run(argc, argv);
            } catch (const corvan::RelateUsageError& e) {
                complain(e.message);
            } catch (const corvan::InputError& e) {
                complain(e.what());
            }
            return 1;
        },
        complain);
}
