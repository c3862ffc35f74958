// The largest value over any stretch that ends at the latest index, as the
// indices grow one at a time: the column update's divergence values, and
// the joins' that follow it.
#ifndef CORVAN_SUFFIX_MAXIMA_H
#define CORVAN_SUFFIX_MAXIMA_H

#include <algorithm>

namespace corvan {

// Holds the indices whose values are larger than every value after them, on
// a stack whose values fall from bottom to top: the largest value from an
// index on is that of the first index at or above it on the stack. Each
// index goes on and off the stack once, so M indices cost O(M) pushes and
// a binary search per query, whatever the number of codes.
class SuffixMaxima {
public:
    // stack: room for every index pushed; values: read by index, each set
    // before its index is pushed.
    SuffixMaxima(int* stack, const int* values) : stack_(stack), values_(values) {}

    // i: larger than every index pushed before.
    void push(int i) {
        while (depth_ > 0 && values_[stack_[depth_ - 1]] <= values_[i]) --depth_;
        stack_[depth_++] = i;
    }

    // The largest value from index from up to the latest pushed, which from
    // must not pass.
    int maxFrom(int from) const {
        return values_[*std::lower_bound(stack_, stack_ + depth_, from)];
    }

private:
    int* stack_;
    const int* values_;
    int depth_ = 0;
};

}  // namespace corvan

#endif
