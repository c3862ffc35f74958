/*
 * Parses error models and applies them to a panel one record at a time. Each model gets a State
 * with its own random numbers, and apply runs the states in order on the same codes, so a later
 * model sees the changes of an earlier one. Between records a State remembers how far away its
 * next change is, which is why records must be passed in order and once each.
 */
#include "error_models.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

// Larger than the units of any panel, yet small enough that adding it to next cannot overflow a
// long long.
constexpr long long kNever = 1LL << 62;

std::uint64_t textHash(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

// The text is hashed, not the parsed rate, so flip:0.1 and flip:1e-1 draw different errors under
// one seed.
std::uint64_t modelSeed(std::uint64_t seed, const std::string& text) {
    std::uint64_t state = seed ^ textHash(text);
    return splitmix64(state);
}

void flipAllele(unsigned char& code) { code ^= 1; }

}  // namespace

ErrorModel parseErrorModel(const std::string& text) {
    const std::size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    ErrorModel model{ErrorModel::Kind::flip, 0, text};
    if (kind == "flip") {
        model.kind = ErrorModel::Kind::flip;
    } else if (kind == "geno") {
        model.kind = ErrorModel::Kind::geno;
    } else if (kind == "switch") {
        model.kind = ErrorModel::Kind::phaseSwitch;
    } else {
        throw std::invalid_argument("error model '" + text + "': the kinds are flip:P, geno:E and switch:R");
    }
    // Without a colon the rate is the empty string, which the check below refuses.
    const char* rate = colon == std::string::npos ? "" : text.c_str() + colon + 1;
    char* end;
    model.rate = std::strtod(rate, &end);
    const bool isProbability = model.kind != ErrorModel::Kind::phaseSwitch;
    // The negated comparison also refuses NaN, and *end catches trailing characters, as in
    // flip:0.1x.
    if (*rate == '\0' || *end != '\0' || !(model.rate >= 0) || (isProbability && model.rate > 1) ||
        !std::isfinite(model.rate)) {
        throw std::invalid_argument("error model '" + text + "': " + kind + " takes " +
                                    (isProbability ? "a probability from 0 to 1" : "a rate per Mb of 0 or more"));
    }
    return model;
}

ErrorInjector::State::State(const ErrorModel& m, std::uint64_t seed, int samples)
    : model(m), random(modelSeed(seed, m.text)) {
    if (model.kind == ErrorModel::Kind::phaseSwitch) {
        std::uint64_t sampleSeeds = random.next();
        const double perBp = model.rate / 1e6;
        swapped.assign(static_cast<std::size_t>(samples), 0);
        pending.assign(static_cast<std::size_t>(samples), 0);
        for (int s = 0; s < samples; ++s) {
            sampleRandom.emplace_back(splitmix64(sampleSeeds));
            // Distances between switch points are exponential: at 2 per Mb, a draw of 0.5 gives
            // 0.693 / 2e-6, about 346,600 bp. At rate 0 the queue stays empty and nothing is
            // divided by zero.
            if (perBp > 0) nextSwitch.emplace(-std::log(sampleRandom.back().unitAboveZero()) / perBp, s);
        }
        return;
    }
    logKeep = model.rate >= 1 ? -INFINITY : std::log1p(-model.rate);
    // Must follow logKeep, which gap() reads.
    next = gap();
}

// Units kept before the next changed one: geometric with parameter P.
long long ErrorInjector::State::gap() {
    if (logKeep == 0) return kNever;
    if (std::isinf(logKeep)) return 0;
    // With P = 0.1 a draw of 0.5 gives 0.693 / 0.105 = 6.6, so 6 units are kept and the seventh
    // changes.
    const double kept = std::floor(std::log(random.unitAboveZero()) / logKeep);
    // Compared as a double first, since converting a value too large for long long is undefined.
    return kept < static_cast<double>(kNever) ? static_cast<long long>(kept) : kNever;
}

ErrorInjector::ErrorInjector(std::vector<ErrorModel> models, std::uint64_t seed, int haplotypes)
    : haplotypes_(haplotypes), samples_(haplotypes / 2) {
    for (const ErrorModel& model : models) states_.emplace_back(model, seed, samples_);
}

void ErrorInjector::apply(unsigned char* codes, int position, std::vector<PhaseSwitch>& switches) {
    for (State& state : states_) {
        switch (state.model.kind) {
        case ErrorModel::Kind::flip: flip(state, codes); break;
        case ErrorModel::Kind::geno: geno(state, codes); break;
        case ErrorModel::Kind::phaseSwitch: phaseSwitch(state, codes, position, switches); break;
        }
    }
    // Set after all models have run, so that every switch model reports the same preceding record.
    previous_ = position;
}

void ErrorInjector::flip(State& state, unsigned char* codes) {
    for (; state.next < haplotypes_; state.next += 1 + state.gap()) {
        flipAllele(codes[state.next]);
        ++state.counts.flipped;
    }
    // Makes next relative to the following record: with 10 haplotypes, a flip at 7 and a gap of 5
    // lead to 13, which is haplotype 3 there.
    state.next -= haplotypes_;
    state.counts.alleles += haplotypes_;
}

// Genotypes are drawn at rate E and the draw is then thinned by the
// genotype's kind: every homozygote drawn changes (to the other homozygote
// in E/4 of the draws), a heterozygote drawn in half of them.
void ErrorInjector::geno(State& state, unsigned char* codes) {
    ErrorCounts& counts = state.counts;
    // Counted before this model changes anything, but after the models ahead of it.
    for (int s = 0; s < samples_; ++s) counts.heterozygotes += codes[2 * s] != codes[2 * s + 1];
    counts.genotypes += samples_;
    // For E = 0.2, a fifth of the homozygotes are drawn and 0.05 of those flip both alleles: 0.01
    // in all, which is (E/2)^2, leaving 0.19 for one flip.
    const double bothFlipped = state.model.rate / 4;
    for (; state.next < samples_; state.next += 1 + state.gap()) {
        unsigned char* genotype = codes + 2 * state.next;
        const double u = state.random.unitAboveZero();
        if (genotype[0] == genotype[1]) {
            if (u <= bothFlipped) {
                flipAllele(genotype[0]);
                flipAllele(genotype[1]);
                ++counts.homToHom;
            } else {
                flipAllele(genotype[state.random.coin()]);
                ++counts.homToHet;
            }
        } else if (u <= 0.5) {
            flipAllele(genotype[state.random.coin()]);
            ++counts.hetToHom;
        }
    }
    state.next -= samples_;
}

void ErrorInjector::phaseSwitch(State& state, unsigned char* codes, int position,
                                std::vector<PhaseSwitch>& switches) {
    const double perBp = state.model.rate / 1e6;
    touched_.clear();
    while (!state.nextSwitch.empty() && state.nextSwitch.top().first <= position) {
        auto [at, s] = state.nextSwitch.top();
        state.nextSwitch.pop();
        state.pending[static_cast<std::size_t>(s)] ^= 1;
        touched_.push_back(s);
        // Measured from the switch point, not from the record, so the points do not depend on the
        // record positions. The new point may also lie at or before position, and the loop then
        // takes it too.
        state.nextSwitch.emplace(at - std::log(state.sampleRandom[static_cast<std::size_t>(s)].unitAboveZero()) / perBp, s);
    }
    for (int s : touched_) {
        char& pending = state.pending[static_cast<std::size_t>(s)];
        // A sample with several points is in touched_ several times; clearing pending at the first
        // visit makes the others skip.
        if (!pending) continue;  // an even number of switch points cancel
        pending = 0;
        state.swapped[static_cast<std::size_t>(s)] ^= 1;
        switches.push_back({s, previous_, position});
        ++state.counts.switches;
    }
    // swapped lasts across records, so a sample stays exchanged at each record until its next
    // effective switch.
    for (int s = 0; s < samples_; ++s) {
        if (state.swapped[static_cast<std::size_t>(s)]) std::swap(codes[2 * s], codes[2 * s + 1]);
    }
}
