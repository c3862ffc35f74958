// Genotyping and phasing errors laid on a clean two-allele panel, record by
// record, for measuring how segment searches stand up to them. Each model
// draws from its own random numbers, seeded by the run's seed and the
// model's text, so that a model gives the same errors alone and beside
// others, and the switch points of a sample do not depend on which records
// are kept.
#ifndef CORVAN_BENCH_ERROR_MODELS_H
#define CORVAN_BENCH_ERROR_MODELS_H

#include <cstdint>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "random.h"

using corvan::testing::Random;
using corvan::testing::splitmix64;

// flip:P   every allele flipped independently with probability P;
// geno:E   per diploid genotype, a homozygote becomes a heterozygote with
//          probability E - (E/2)^2 (one allele, drawn at random, flipped) and
//          the other homozygote with (E/2)^2; a heterozygote becomes a
//          homozygote with probability E/2 (one allele flipped);
// switch:R per diploid sample, a Poisson process of R switch points per Mb
//          from position 0: the sample's two haplotypes are swapped at the
//          records at or past each switch point.
struct ErrorModel {
    enum class Kind { flip, geno, phaseSwitch };
    Kind kind;
    double rate;
    std::string text;  // as given, e.g. "flip:1e-3"
};

// Throws std::invalid_argument naming what is wrong with text.
ErrorModel parseErrorModel(const std::string& text);

// The sample's haplotypes are swapped from the record at position `from`
// on; `before` is the position of the record before it (0 at the first).
// Switch points between the same two records that cancel out are left out.
struct PhaseSwitch {
    int sample;
    int before;
    int from;
};

// What a model did: the units it looked at and what it changed. flip:
// alleles and flips; geno: genotypes (of which heterozygotes, the rest
// homozygotes) and the three changes; switch: the switches that took effect.
struct ErrorCounts {
    long long alleles = 0;
    long long flipped = 0;
    long long genotypes = 0;
    long long heterozygotes = 0;
    long long homToHet = 0;
    long long homToHom = 0;
    long long hetToHom = 0;
    long long switches = 0;
};

// Applies the models in order to each record of a panel of M haplotypes
// (codes 0 and 1; haplotypes 2s and 2s+1 are sample s, an odd last one is
// left out of geno and switch).
class ErrorInjector {
public:
    ErrorInjector(std::vector<ErrorModel> models, std::uint64_t seed, int haplotypes);

    // The record's codes at position, changed in place; positions increase.
    // Appends the switches that take effect at this record to switches.
    void apply(unsigned char* codes, int position, std::vector<PhaseSwitch>& switches);

    std::size_t models() const { return states_.size(); }
    const ErrorModel& model(std::size_t i) const { return states_[i].model; }
    const ErrorCounts& counts(std::size_t i) const { return states_[i].counts; }

private:
    // One model's random numbers and state. flip and geno walk their units
    // (alleles, genotypes) over all records as one sequence, jumping from
    // one drawn unit to the next by geometric gaps; switch keeps each
    // sample's next switch point in bp.
    struct State {
        ErrorModel model;
        ErrorCounts counts;
        Random random;
        double logKeep = 0;   // log(1 - P) of the units' probability P
        long long next = 0;   // the next unit to change, past the records seen
        std::vector<Random> sampleRandom;
        std::vector<char> swapped;
        std::vector<char> pending;  // switch points at this record, modulo 2
        std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>,
                            std::greater<std::pair<double, int>>> nextSwitch;

        State(const ErrorModel& model, std::uint64_t seed, int samples);
        long long gap();
    };

    void flip(State& state, unsigned char* codes);
    void geno(State& state, unsigned char* codes);
    void phaseSwitch(State& state, unsigned char* codes, int position,
                     std::vector<PhaseSwitch>& switches);

    std::vector<State> states_;
    int haplotypes_;
    int samples_;  // diploid samples
    int previous_ = 0;
    std::vector<int> touched_;
};

#endif
