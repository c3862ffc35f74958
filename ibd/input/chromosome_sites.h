// The positions and cM of a chromosome's records by site index, which the
// reader fills and the search and the segment writers read.
#ifndef CORVAN_CHROMOSOME_SITES_H
#define CORVAN_CHROMOSOME_SITES_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace corvan {

// A column of values by site index that grows in fixed pages and never
// moves what it holds, so that other threads may read the values already
// handed to them while the reader adds more.
template <class T>
class SiteColumn {
public:
    SiteColumn() : pages_(new std::unique_ptr<T[]>[kPages]) {}

    const T& operator[](std::size_t i) const { return pages_[i >> kPageBits][i & kPageMask]; }
    void push_back(T value) {
        std::unique_ptr<T[]>& page = pages_[size_ >> kPageBits];
        if (!page) page.reset(new T[std::size_t(1) << kPageBits]);
        page[size_ & kPageMask] = value;
        ++size_;
    }

private:
    static constexpr int kPageBits = 16;
    static constexpr std::size_t kPageMask = (std::size_t(1) << kPageBits) - 1;
    // Enough pages for every int site index.
    static constexpr std::size_t kPages = (std::size_t(1) << (31 - kPageBits)) + 1;
    std::unique_ptr<std::unique_ptr<T[]>[]> pages_;
    std::size_t size_ = 0;
};

// The segments written for one chromosome, by output: the writers of its
// ranges may be on several threads.
struct SegmentTally {
    std::atomic<long long> segments{0};     // to the main output
    std::atomic<long long> hbdSegments{0};  // to the output of --hbd
};

// The records of the chromosome being swept, by site index.
struct ChromosomeSites {
    std::string name;
    SiteColumn<int> position;
    SiteColumn<double> cM;
    int firstSite = 0;  // the index of site 0 among all the records of the run
    // Outlives the sites, for the summary of the run.
    std::shared_ptr<SegmentTally> written = std::make_shared<SegmentTally>();
};

}  // namespace corvan

#endif
