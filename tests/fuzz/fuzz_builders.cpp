// Fuzz target: the column builders on arbitrary arrays. Accepted calls must
// append a stable partition of the prefix array by allele code; rejected
// ones must leave every argument as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "PBWT.h"

namespace {

// Decodes the fuzzer's bytes into one set of builder arguments, runs three builders on it and
// aborts on the first broken rule. Bytes are handed out in order and read as 0 once they run out,
// so the sequence of reads in the entry point is the input format: a read added or moved gives
// saved inputs another meaning. Whether the plain prefix builder accepted the arguments is kept in
// a flag, which binds the compression builder to the same answer and decides whether the
// shared-argument calls run.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int next() { return at_ < size_ ? data_[at_++] : 0; }
    // Mostly small values in range, now and then anything.
    int value(int range) {
        const int b = next();
        // With range 9, byte 250 gives 9, 254 gives 13 and 255 gives -1; smaller bytes stay within
        // 0 to 8.
        if (b >= 250) return b == 255 ? -1 : range + (b - 250);
        // A range of 0 or less has no remainder to take, so bytes 0 to 249 give -128 to 121.
        return range > 0 ? b % range : b - 128;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void require(bool condition) {
    if (!condition) std::abort();
}

// out holds before followed by a stable partition of prefix[0..M) by code.
void checkPartition(const std::vector<int>& before, const std::vector<int>& out,
                    const std::vector<int>& prefix, const std::vector<int>& site, int t) {
    const std::size_t M = site.size();
    require(out.size() == before.size() + M);
    require(std::equal(before.begin(), before.end(), out.begin()));
    std::size_t j = before.size();
    for (int code = 0; code < t && j <= out.size(); ++code) {
        for (std::size_t i = 0; i < M; ++i) {
            // Each position has one code, so j advances at most M times past the end of before and
            // stays inside the size checked above.
            if (site[prefix[i]] == code) require(out[j++] == prefix[i]);
        }
    }
    // Fails when an accepted site holds a code outside 0 to t - 1, since no pass of the loop
    // counts it.
    require(j == out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    const int t = bytes.value(9);
    const int M = bytes.next() % 24;
    const int extra = bytes.next() % 3;
    std::vector<int> site(static_cast<std::size_t>(M));
    for (int& code : site) code = bytes.value(std::max(t, 1));
    std::vector<int> prefix(static_cast<std::size_t>(M));
    for (int i = 0; i < M; ++i) prefix[static_cast<std::size_t>(i)] = i;
    for (int swaps = bytes.next() % 32; swaps > 0 && M > 1; --swaps) {
        std::swap(prefix[static_cast<std::size_t>(bytes.next() % M)],
                  prefix[static_cast<std::size_t>(bytes.next() % M)]);
    }
    // Overwriting one entry of the permutation can repeat an index or put it out of range.
    if (bytes.next() == 7 && M > 0) prefix[0] = bytes.value(M);
    prefix.resize(static_cast<std::size_t>(std::max(0, M + extra - (bytes.next() == 9 ? 2 : 0))));
    std::vector<int> divergence(static_cast<std::size_t>(std::max(0, M - (bytes.next() == 5))));
    for (int& value : divergence) value = bytes.value(40);

    const std::vector<int> prefixBefore = prefix, siteBefore = site, divergenceBefore = divergence;
    const std::vector<int> outBefore = {bytes.value(10)};
    PBWT pbwt;
    bool valid = true;
    try {
        std::vector<int> out = outBefore;
        pbwt.build_prefix_array(prefix, site, t, out);
        checkPartition(outBefore, out, prefix, site, t);
    } catch (const std::invalid_argument&) {
        valid = false;
    } catch (const std::bad_alloc&) {
        // Running out of memory is accepted for a negative t alone.
        require(t < 0);
        valid = false;
    }
    try {
        std::vector<int> out = outBefore;
        int** buckets = nullptr;
        int* sorted = nullptr;
        int* counts = nullptr;
        pbwt.build_prefix_array_compression(prefix, site, t, out, buckets, sorted, counts);
        require(valid && buckets == nullptr && counts == nullptr && sorted != nullptr);
        checkPartition(outBefore, out, prefix, site, t);
        for (int p = 0; p < M; ++p) {
            require(sorted[p] == site[out[outBefore.size() + p]]);
            require(p == 0 || sorted[p - 1] <= sorted[p]);
        }
        delete[] sorted;
    } catch (const std::invalid_argument&) {
        require(!valid);
    } catch (const std::bad_alloc&) {
        require(t < 0);
    }
    try {
        std::vector<int> outPrefix = outBefore, outDivergence = outBefore;
        // This builder also takes the divergence array, which may be short, so a rejection here is
        // not held against the flag.
        pbwt.build_prefix_divergence_array(prefix, divergence, site, t, bytes.next(), outPrefix,
                                           outDivergence);
        checkPartition(outBefore, outPrefix, prefix, site, t);
        require(outDivergence.size() == outPrefix.size());
    } catch (const std::invalid_argument&) {
    } catch (const std::bad_alloc&) {
        require(t < 0);
    }
    require(prefix == prefixBefore && site == siteBefore && divergence == divergenceBefore);
    if (valid) {
        // An input given as the output is read as it was, then appended to.
        std::vector<int> sharedPrefix = prefix, sharedSite = site;
        pbwt.build_prefix_array(sharedPrefix, site, t, sharedPrefix);
        checkPartition(prefix, sharedPrefix, prefix, site, t);
        pbwt.build_prefix_array(prefix, sharedSite, t, sharedSite);
        checkPartition(site, sharedSite, prefix, site, t);
    }
    return 0;
}
