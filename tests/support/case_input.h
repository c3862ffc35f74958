// A random VCF case's records as corvan-ibd's inputs hand them out, for
// tests that run the library's sweeps without a file; with a pause after
// every pauseEvery records when it is not 0.
#ifndef CORVAN_TESTS_CASE_INPUT_H
#define CORVAN_TESTS_CASE_INPUT_H

#include <cstddef>

#include "ibd_input.h"
#include "random_vcf_case.h"

namespace corvan::testing {

class CaseInput : public RecordInput {
public:
    explicit CaseInput(const VcfCase& c, int pauseEvery = 0);

    bool next() override;
    long long bytesRead() const override { return 0; }

private:
    const VcfCase& c_;
    const int pauseEvery_;
    std::size_t chromosome_ = 0;
    std::size_t record_ = 0;
    int read_ = 0;
};

}  // namespace corvan::testing

#endif
