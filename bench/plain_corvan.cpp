// The plain model of the two searches as a program with corvan's command
// line (every number required): the straightforward baseline of the
// benchmarks, and the reference their checksums are compared with.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "plain_model.h"

int main(int argc, char** argv) {
    bool setMax = false;
    const char* path = nullptr;
    int t = -1, M = -1, N = -1, L = 0;
    bool haveL = false;
    int c;
    while ((c = getopt(argc, argv, "sl:t:m:n:i:")) != -1) {
        switch (c) {
            case 's': setMax = true; break;
            case 'i': path = optarg; break;
            case 't': t = std::atoi(optarg); break;
            case 'm': M = std::atoi(optarg); break;
            case 'n': N = std::atoi(optarg); break;
            case 'l':
                L = std::atoi(optarg);
                haveL = true;
                break;
            default: return 1;
        }
    }
    if (!path || t < 0 || M < 0 || N < 0 || (!setMax && !haveL)) {
        std::fprintf(
            stderr,
            "usage: plain_corvan [-s] -i path -t alleles -m haplotypes -n sites [-l length]\n");
        return 1;
    }
    std::ios::sync_with_stdio(false);
    std::ifstream input(path);
    if (!input) {
        std::perror(path);
        return 1;
    }
    if (setMax) {
        std::cout << "Compute set max matches...\n";
        plain_model::setMaxMatches(input, std::cout, t, M, N);
    } else {
        plain_model::longMatches(input, std::cout, t, L, M, N);
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
