// corvan: shared haplotype segments in a MaCS panel, found with the positional
// Burrows-Wheeler transform over t alleles per site.
//
// The program reads the panel once, site by site, and feeds each site's
// allele codes to one of the engine's two searches (sweep.h), whose matches
// the MATCH writer prints. This file holds what is corvan's own: the site
// reader, which cuts the input into site lines and checks them against the
// command line, the two searches over it, the column builders of the PBWT
// class, and main.
#include "PBWT.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "errors.h"
#include "line_buffer.h"
#include "macs_lines.h"
#include "match_writer.h"
#include "memory_limit.h"
#include "progress.h"
#include "suffix_maxima.h"
#include "sweep.h"

using corvan::ByteSource;
using corvan::cutLineWarning;
using corvan::cutSiteMessage;
using corvan::decodeAlleles;
using corvan::fewFieldsMessage;
using corvan::InputError;
using corvan::kMacsCodes;
using corvan::LineBuffer;
using corvan::lineRef;
using corvan::MatchWriter;
using corvan::noTotalSitesWarning;
using corvan::OutOfMemory;
using corvan::OutputError;
using corvan::Progress;
using corvan::SiteLine;
using corvan::SiteReader;
using corvan::SuffixMaxima;
using corvan::totalSitesMessage;

namespace {

// A byte as a reader would want to see it in a message.
std::string showByte(unsigned char byte) {
    if (byte == '\r') return "a carriage return";
    if (byte == '\'') return "'\\''";
    if (byte >= 32 && byte < 127) return std::string("'") + static_cast<char>(byte) + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    return std::string("the byte ") + hex;
}

// ---------------------------------------------------------------- site reader

// Reads the next site line into site, keeping at most capacity bytes of its
// haplotype field, and counts it in curr_site_num. False at the end of the
// input, with nothing changed. giveUpPast as for SiteReader::nextSite.
bool getIntNextSiteMACS(SiteReader& input, int& curr_site_num, SiteLine& site,
                        std::size_t capacity, long long giveUpPast = -1) {
    if (!input.nextSite(site, capacity, giveUpPast)) return false;
    ++curr_site_num;
    return true;
}

// ---------------------------------------------------------------- the panel's sites

// What the command line says of the panel. A value that is not given is
// taken from the input: M from the first site, N from the end of the input,
// t from the largest allele code.
struct Dimensions {
    int t = 0;
    int M = 0;
    int N = 0;
    bool tGiven = true;
    bool mGiven = true;
    bool nGiven = true;
};

// The working storage of a search over M haplotypes and the given number
// of allele codes: two site buffers of M bytes, the arrays of the sweep.
long long storageBytes(long long M, int codes) {
    return static_cast<long long>(corvan::LongMatchSearch::storageBytes(static_cast<int>(M), codes)) +
           2 * M;
}

// what is the start of the message, when it needs one before the sizes.
[[noreturn]] void outOfMemory(long long M, int codes, long long available,
                              const std::string& what = "") {
    corvan::storageOutOfMemory(M, storageBytes(M, codes), available, what);
}

// The most haplotypes whose working storage fits in available bytes.
int mostHaplotypesFitting(long long available, int codes) {
    int low = 0;
    int high = INT_MAX;
    while (low < high) {
        const int middle = low + (high - low) / 2 + 1;
        if (storageBytes(middle, codes) <= available) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// The panel as a sequence of checked sites. One site is read ahead, so that
// the last site is known as such, and an input with more than N sites is
// rejected before the lines of site N-1 are written. A fault in the site read
// ahead is reported only when that site's turn comes, after the lines of the
// sites before it.
class SiteStream {
public:
    // warn, when given, is told of what is odd but not wrong, as it is found.
    SiteStream(SiteReader& reader, const Dimensions& dims, std::string name,
               std::function<void(const std::string&)> warn)
        : reader_(reader),
          dims_(dims),
          name_(std::move(name)),
          warn_(std::move(warn)),
          limit_(dims.tGiven ? std::min(std::max(dims.t, 0), kMacsCodes) : kMacsCodes) {}

    // Reads and checks the first site; false when the input holds none.
    // M is known afterwards.
    bool start();
    // Moves on to the next site; false at the end of the input.
    bool advance();

    int haplotypes() const { return M_; }
    // Allele codes of the current site by haplotype index.
    const unsigned char* codes() const { return current_.field.data(); }
    // The same of the site read ahead, unchecked; nullptr when there is none.
    const unsigned char* nextCodes() const { return haveNext_ ? next_.field.data() : nullptr; }
    // A site before one that could not be read is never taken for the last.
    bool isLast() const {
        if (!fault_.empty()) return false;
        return dims_.nGiven ? index_ == dims_.N - 1 : !haveNext_;
    }
    // Whether some code seen so far is 1 or more: with t taken from the
    // input, the panel has two alleles or more.
    bool twoAllelesOrMore() const { return dims_.tGiven ? dims_.t >= 2 : largestCode_ >= 1; }
    // Number of codes the per-allele storage needs.
    int codeCount() const { return limit_; }
    int sitesRead() const { return curr_site_num_; }
    long long bytesRead() const { return reader_.bytesRead(); }
    const std::string& name() const { return name_; }

private:
    bool readAhead(std::size_t capacity, long long giveUpPast = -1);
    void adoptFirstField();
    void checkStorage() const;
    void prepareNext();
    void checkShape(const SiteLine& site) const;
    void noteShortField(const SiteLine& site);
    void checkCodes(const SiteLine& site);
    [[noreturn]] void badCode(const SiteLine& site, std::size_t h) const;

    SiteReader& reader_;
    Dimensions dims_;
    std::string name_;
    std::function<void(const std::string&)> warn_;
    int limit_;
    int M_ = 0;
    int index_ = -1;
    int curr_site_num_ = 0;
    int largestCode_ = 0;
    bool haveNext_ = false;
    bool warnedShortField_ = false;
    // Why the site after the current one could not be read: raised once the
    // current site is done, so that its lines are printed first.
    std::string fault_;
    SiteLine current_;
    SiteLine next_;
};

// Reads the next site. A read error, damaged compressed data, or (with -n
// left out, when the end of the input decides which site is the last) an
// input that ends inside a site line is held back until the current site's
// lines are printed.
bool SiteStream::readAhead(std::size_t capacity, long long giveUpPast) {
    if (curr_site_num_ == INT_MAX) {
        throw InputError(name_ + ": the input holds more than " + std::to_string(INT_MAX) +
                         " sites");
    }
    try {
        haveNext_ = getIntNextSiteMACS(reader_, curr_site_num_, next_, capacity, giveUpPast);
        if (!haveNext_ && !dims_.nGiven && reader_.cutInsideSite()) {
            throw InputError(cutSiteMessage(name_, reader_.cutLine()) +
                             " (with -n, corvan reads the sites before it)");
        }
    } catch (const InputError& e) {
        if (index_ < 0) throw;  // no site before it
        haveNext_ = false;
        fault_ = e.what();
        return false;
    }
    if (haveNext_ && dims_.nGiven && curr_site_num_ > dims_.N) {
        throw InputError(lineRef(name_, next_.line) + "the input holds more than " +
                         std::to_string(dims_.N) + " sites");
    }
    return haveNext_;
}

bool SiteStream::start() {
    const std::size_t unlimited = static_cast<std::size_t>(-1);
    if (dims_.mGiven) {
        if (!readAhead(static_cast<std::size_t>(dims_.M))) return false;
        M_ = dims_.M;
        checkStorage();
    } else {
        // The first field sets M, so its length is bounded by the storage
        // that can be had.
        const long long available = corvan::availableMemory();
        const long long bound = available < 0 ? -1 : mostHaplotypesFitting(available, limit_);
        if (!readAhead(unlimited, bound)) return false;
        if (bound >= 0 && next_.length > bound) {
            outOfMemory(bound + 1LL, limit_, available,
                        lineRef(name_, next_.line) + "the first haplotype field is longer than " +
                            std::to_string(bound) + " characters, and ");
        }
        adoptFirstField();  // no longer than the bound, so the storage fits
    }
    try {
        // Positions that a short first field leaves unwritten hold code 0.
        current_.field.assign(static_cast<std::size_t>(M_), 0);
        next_.field.reserve(static_cast<std::size_t>(M_));
    } catch (const std::bad_alloc&) {
        outOfMemory(M_, limit_, -1);
    }
    prepareNext();
    return advance();
}

void SiteStream::adoptFirstField() {
    if (next_.length > INT_MAX) {
        throw InputError(lineRef(name_, next_.line) + "the haplotype field has " +
                         std::to_string(next_.length) + " characters, more than " +
                         std::to_string(INT_MAX) + " haplotypes");
    }
    M_ = static_cast<int>(next_.length);
}

// Stops before the storage is touched when it cannot fit: touching more than
// the machine has would drive it into swapping or the out-of-memory killer.
void SiteStream::checkStorage() const {
    const long long available = corvan::availableMemory();
    if (available >= 0 && storageBytes(M_, limit_) > available) {
        outOfMemory(M_, limit_, available);
    }
}

bool SiteStream::advance() {
    if (!haveNext_) {
        if (!fault_.empty()) throw InputError(fault_);
        return false;
    }
    std::swap(current_, next_);
    checkShape(current_);
    checkCodes(current_);
    noteShortField(current_);
    ++index_;
    if (readAhead(static_cast<std::size_t>(M_))) prepareNext();
    return true;
}

// Turns the bytes of the site read ahead into codes, and lets a short
// haplotype field keep the current site's codes past its end, so that the
// sweep can gather the site's codes before its turn comes (they are checked
// then).
void SiteStream::prepareNext() {
    unsigned char* codes = next_.field.data();
    const std::size_t own = next_.field.size();
    next_.highestCode = decodeAlleles(codes, codes, own);
    next_.field.resize(static_cast<std::size_t>(M_));
    std::copy(current_.field.begin() + static_cast<std::ptrdiff_t>(own), current_.field.end(),
              next_.field.begin() + static_cast<std::ptrdiff_t>(own));
}

// The messages are built only on a fault: nothing is allocated per site.
void SiteStream::checkShape(const SiteLine& site) const {
    if (site.fields < 5) {
        throw InputError(lineRef(name_, site.line) + fewFieldsMessage(site.fields));
    }
    const bool tooLong = site.length > M_;
    if (tooLong || (!dims_.mGiven && site.length != M_)) {
        std::string message = lineRef(name_, site.line) + "the haplotype field has " +
                              std::to_string(site.length) + " characters, ";
        if (dims_.mGiven) {
            message +=
                "more than the " + std::to_string(M_) + " haplotypes of -m " + std::to_string(M_);
        } else {
            message += "but the first site has " + std::to_string(M_);
        }
        if (tooLong && site.last == '\r') {
            message +=
                "; it ends in a carriage return: the file has Windows line ends "
                "(convert it with dos2unix)";
        }
        throw InputError(message);
    }
}

// A field shorter than the M of -m is in the format, but haplotypes past it
// keep the alleles of the site before: a -m larger than the panel's is the
// likely cause, so it is said once.
void SiteStream::noteShortField(const SiteLine& site) {
    if (site.length >= M_ || !dims_.mGiven || warnedShortField_ || !warn_) return;
    warnedShortField_ = true;
    const std::string first = std::to_string(site.length);
    const std::string past = site.length == M_ - 1
                                 ? "haplotype " + first + " keeps"
                                 : "haplotypes " + first + " to " + std::to_string(M_ - 1) + " keep";
    warn_(lineRef(name_, site.line) + "the haplotype field has " + first +
          " characters, fewer than the " + std::to_string(M_) + " of -m: " + past +
          " the alleles of the site before (0 at the first); is -m right?");
}

// Checks the codes that the line itself wrote (positions past a short field
// kept checked codes of an earlier site).
void SiteStream::checkCodes(const SiteLine& site) {
    // At the first site (adopted before index_ moves to 0) the positions
    // past a short field hold code 0, which -t 0 does not allow.
    const bool firstSite = index_ < 0;
    const bool padded = firstSite && site.length < M_;
    const int highest = padded ? std::max(site.highestCode, 0) : site.highestCode;
    if (highest >= limit_) {
        const std::size_t n = firstSite ? static_cast<std::size_t>(M_)
                                        : static_cast<std::size_t>(site.length);
        for (std::size_t h = 0; h < n; ++h) {
            if (site.field[h] >= limit_) badCode(site, h);
        }
    }
    largestCode_ = std::max(largestCode_, highest);
}

void SiteStream::badCode(const SiteLine& site, std::size_t h) const {
    const unsigned char byte = static_cast<unsigned char>(site.field[h] + '0');
    const int code = static_cast<signed char>(byte) - '0';
    std::string message = lineRef(name_, site.line);
    if (static_cast<long long>(h) < site.length) {
        message += "haplotype " + std::to_string(h) + " has " + showByte(byte) + ", allele code " +
                   std::to_string(code) + ", ";
    } else {
        message += "the haplotype field has " + std::to_string(site.length) +
                   " characters, so haplotype " + std::to_string(h) + " keeps allele code 0, ";
    }
    if (!dims_.tGiven) {
        message += "which no allele has: the codes are the characters from '0' to byte 127";
    } else if (dims_.t <= 0) {
        message += "but -t " + std::to_string(dims_.t) + " allows no allele codes";
    } else {
        message +=
            "outside 0 to " + std::to_string(dims_.t - 1) + " of -t " + std::to_string(dims_.t);
    }
    if (byte == '\r') message += "; the file has Windows line ends (convert it with dos2unix)";
    throw InputError(message);
}

// ---------------------------------------------------------------- searches

// What a search saw of its input, besides the sites.
struct SearchResult {
    int sites = 0;              // sites read
    long long cutLine = 0;      // a last line without a line feed, not read
    long long bytes = 0;        // bytes of (uncompressed) input
    std::string head;           // the start of the first line, when it is no site line
    bool commandLine = false;   // the input starts with MaCS's COMMAND: line
    long long totalSites = -1;  // what MaCS's closing TOTAL_SITES: line says; -1 for none
};

// The latest start of a match of at least L sites that ends at site k-1;
// one that runs to the last site k needs one site more and takes the same
// limit. Starts never exceed k, and below 0 nothing is long enough.
int latestStart(int k, int L) {
    return static_cast<int>(std::min<long long>(k, static_cast<long long>(k) - L));
}

void showProgress(Progress* progress, const SiteStream& sites, const MatchWriter& out) {
    if (!progress) return;
    progress->update(sites.haplotypes(), [&] {
        corvan::ProgressCounts counts;
        counts.sites = sites.sitesRead();
        counts.haplotypes = sites.haplotypes();
        counts.bytes = sites.bytesRead();
        counts.lines = out.lines();
        return counts;
    });
}

// Runs search over the sites: step(search) at each site but the last,
// last(search) at the last. The matches found before a fault in the input
// are handed to the writer before the fault goes on.
template <class Search, class Step, class Last>
void sweepSites(SiteStream& sites, MatchWriter& out, Progress* progress, Step step, Last last) {
    std::unique_ptr<Search> search;
    try {
        search.reset(new Search(sites.haplotypes(), sites.codeCount(), out));
    } catch (const std::bad_alloc&) {
        outOfMemory(sites.haplotypes(), sites.codeCount(), -1);
    }
    search->begin(sites.codes());
    try {
        for (int k = 0;; ++k) {
            if (sites.isLast()) {
                last(*search, k);
            } else {
                step(*search, k);
            }
            showProgress(progress, sites, out);
            if (!sites.advance()) break;
        }
    } catch (const InputError&) {
        search->flush();
        throw;
    }
    search->flush();
}

// Every match of at least L sites, as findLongMatches describes it. With
// fewer than two alleles the last site reports nothing.
void findLong(SiteStream& sites, int L, MatchWriter& out, Progress* progress) {
    using corvan::LongMatchSearch;
    sweepSites<LongMatchSearch>(
        sites, out, progress,
        [&](LongMatchSearch& search, int k) { search.site(latestStart(k, L), sites.nextCodes()); },
        [&](LongMatchSearch& search, int k) {
            if (sites.twoAllelesOrMore()) search.lastSite(latestStart(k, L), latestStart(k, L));
        });
}

void findSetMax(SiteStream& sites, MatchWriter& out, Progress* progress) {
    using corvan::SetMaxSearch;
    sweepSites<SetMaxSearch>(
        sites, out, progress, [&](SetMaxSearch& search, int) { search.site(sites.nextCodes()); },
        [&](SetMaxSearch& search, int) { search.lastSite(); });
}

enum class Mode { longMatches, setMaxMatches };

SearchResult search(Mode mode, ByteSource& source, const Dimensions& dims, int L, MatchWriter& out,
                    Progress* progress, std::function<void(const std::string&)> warn) {
    SiteReader reader(source);
    SiteStream sites(reader, dims, source.name(), std::move(warn));
    if (sites.start()) {
        if (mode == Mode::longMatches) {
            findLong(sites, L, out, progress);
        } else {
            findSetMax(sites, out, progress);
        }
    }
    return {sites.sitesRead(),     reader.cutLine(),       reader.bytesRead(),
            reader.head(),         reader.hasCommandLine(), reader.totalSites()};
}

// The class members read from the caller's stream and write to std::cout.
void searchStream(Mode mode, std::ifstream& input, int t, int L, int M, int N) {
    if (M < 0 || t < 0) throw std::bad_alloc();
    ByteSource source(*input.rdbuf(), "input");
    LineBuffer text(*std::cout.rdbuf());
    MatchWriter out(text);
    Dimensions dims;
    dims.t = t;
    dims.M = M;
    dims.N = N;
    SearchResult result;
    try {
        result = search(mode, source, dims, L, out, nullptr, nullptr);
    } catch (...) {
        text.flush();
        throw;
    }
    text.flush();
    // The bytes were read past the stream, through its buffer: its state
    // becomes what a line-by-line reader's last std::getline leaves, at the
    // end, and failed unless that read took a last line without a line feed.
    input.setstate(result.cutLine > 0 ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
}

}  // namespace

PBWT::PBWT() = default;
PBWT::~PBWT() = default;

void PBWT::findLongMatches(std::ifstream& input, int t, int L, int M, int N) {
    searchStream(Mode::longMatches, input, t, L, M, N);
}

void PBWT::findSetMaxMatches(std::ifstream& input, int t, int M, int N) {
    searchStream(Mode::setMaxMatches, input, t, 0, M, N);
}

// ---------------------------------------------------------------- column builders

namespace {

std::string entryRef(const char* vector, std::size_t position, int value) {
    return std::string(vector) + "[" + std::to_string(position) + "] is " + std::to_string(value);
}

// Checks what a column builder reads, before it changes anything, and
// returns how many allele codes the panel uses (the largest code + 1): the
// builders need storage for those only, however large t is.
int checkColumn(const char* builder, const std::vector<int>& prefix, const std::vector<int>& site,
                int t, const std::vector<int>* divergence) {
    if (t < 0) throw std::bad_alloc();
    const std::string who = std::string(builder) + ": ";
    if (site.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument(who + "the site vector has more than " +
                                    std::to_string(INT_MAX) + " haplotypes");
    }
    const std::size_t M = site.size();
    if (prefix.size() < M) {
        throw std::invalid_argument(who + "the prefix array has " + std::to_string(prefix.size()) +
                                    " entries, fewer than the " + std::to_string(M) +
                                    " of the site vector");
    }
    if (divergence && divergence->size() < M) {
        throw std::invalid_argument(
            who + "the divergence array has " + std::to_string(divergence->size()) +
            " entries, fewer than the " + std::to_string(M) + " of the site vector");
    }
    int codes = 0;
    for (std::size_t h = 0; h < M; ++h) {
        if (site[h] < 0 || site[h] >= t) {
            throw std::invalid_argument(
                who + entryRef("site", h, site[h]) +
                ", outside the allele codes 0 to t-1 (t = " + std::to_string(t) + ")");
        }
        codes = std::max(codes, site[h] + 1);
    }
    for (std::size_t i = 0; i < M; ++i) {
        if (prefix[i] < 0 || static_cast<std::size_t>(prefix[i]) >= M) {
            throw std::invalid_argument(who + entryRef("prefix", i, prefix[i]) +
                                        ", outside the haplotype indices 0 to " +
                                        std::to_string(M - 1));
        }
    }
    return codes;
}

// Where each code's entries begin in the new prefix array: the codes in
// increasing order, each taking as many places as it has haplotypes.
std::vector<int> codeOffsets(const std::vector<int>& prefix, const std::vector<int>& site,
                             std::size_t M, int codes) {
    std::vector<int> offsets(static_cast<std::size_t>(codes), 0);
    for (std::size_t i = 0; i < M; ++i) ++offsets[site[prefix[i]]];
    int start = 0;
    for (int& offset : offsets) start += std::exchange(offset, start);
    return offsets;
}

// Makes room for M entries at the end of out and returns where they start.
// An input that is also an output only grows: its first M entries, all that
// the builders read, stay as they were.
std::size_t appendRoom(std::vector<int>& out, std::size_t M) {
    const std::size_t base = out.size();
    out.resize(base + M);
    return base;
}

// Appends the first M entries of prefix, partitioned stably by code, to out.
void appendPartition(const std::vector<int>& prefix, const std::vector<int>& site, std::size_t M,
                     int codes, std::vector<int>& out) {
    std::vector<int> place = codeOffsets(prefix, site, M, codes);
    const std::size_t base = appendRoom(out, M);
    for (std::size_t i = 0; i < M; ++i) {
        const int h = prefix[i];
        out[base + static_cast<std::size_t>(place[site[h]]++)] = h;
    }
}

}  // namespace

// M is taken before anything is appended: the site vector may be an output.
void PBWT::build_prefix_array(std::vector<int>& prefix, std::vector<int>& site, int t,
                              std::vector<int>& out) {
    const int codes = checkColumn("build_prefix_array", prefix, site, t, nullptr);
    appendPartition(prefix, site, site.size(), codes, out);
}

void PBWT::build_prefix_array_compression(std::vector<int>& prefix, std::vector<int>& site, int t,
                                          std::vector<int>& out, int**& buckets, int*& sorted,
                                          int*& counts) {
    const int codes = checkColumn("build_prefix_array_compression", prefix, site, t, nullptr);
    const std::size_t M = site.size();
    std::unique_ptr<int[]> column(new int[M]);
    const std::size_t base = out.size();
    appendPartition(prefix, site, M, codes, out);
    for (std::size_t p = 0; p < M; ++p) column[p] = site[out[base + p]];
    sorted = column.release();
    buckets = nullptr;
    counts = nullptr;
}

// The divergence value beside the haplotype at position i is the largest of
// 0 and the divergence values from the position after the previous one with
// its code (from 0 for the first) up to i: read off a stack of positions
// (SuffixMaxima), so the work does not grow with t.
// The room for the divergence values is made after that for the prefix
// entries, so that one vector given for both outputs gets both, in turn.
void PBWT::build_prefix_divergence_array(std::vector<int>& prefix, std::vector<int>& divergence,
                                         std::vector<int>& site, int t, int,
                                         std::vector<int>& out_prefix,
                                         std::vector<int>& out_divergence) {
    const int codes = checkColumn("build_prefix_divergence_array", prefix, site, t, &divergence);
    const std::size_t M = site.size();
    std::vector<int> place = codeOffsets(prefix, site, M, codes);
    std::vector<int> previous(static_cast<std::size_t>(codes), -1);
    std::vector<int> stack(M);
    // Both outputs get their room before either grows, so that a failed
    // allocation leaves them as they were.
    out_prefix.reserve(out_prefix.size() + (&out_prefix == &out_divergence ? 2 * M : M));
    out_divergence.reserve(out_divergence.size() + M);
    const std::size_t prefixBase = appendRoom(out_prefix, M);
    const std::size_t divergenceBase = appendRoom(out_divergence, M);
    // After the room is made: the input may be one of the outputs.
    SuffixMaxima largest(stack.data(), divergence.data());
    for (std::size_t i = 0; i < M; ++i) {
        largest.push(static_cast<int>(i));
        const int h = prefix[i];
        const int code = site[h];
        const int from = previous[code] + 1;
        previous[code] = static_cast<int>(i);
        const std::size_t entry = static_cast<std::size_t>(place[code]++);
        out_prefix[prefixBase + entry] = h;
        out_divergence[divergenceBase + entry] = std::max(0, largest.maxFrom(from));
    }
}

#ifndef CORVAN_NO_MAIN

// ---------------------------------------------------------------- command line

namespace {

const char kUsage[] =
    "usage: corvan [-s] -i path [-t alleles] [-m haplotypes] [-n sites] [-l length]\n";

const char kHelp[] =
    "usage: corvan [-s] -i path [-t alleles] [-m haplotypes] [-n sites] [-l length]\n"
    "  -i path        the panel: MaCS output, plain or gzip; - reads standard input\n"
    "  -l length      report every match of at least this many sites (needed without -s)\n"
    "  -s             report each haplotype's set-maximal matches instead\n"
    "  -t alleles     alleles per site, codes 0 to t-1 (default: from the input)\n"
    "  -m haplotypes  haplotypes in the panel (default: the first site's field length)\n"
    "  -n sites       sites in the panel (default: all the sites of the input)\n";

// A numeric option as the command line left it: the last occurrence wins.
struct NumberOption {
    char letter;
    char symbol;       // the value's name in messages: t, M, N or L
    const char* unit;  // what it counts
    bool given = false;
    const char* text = nullptr;
    const char* rest = nullptr;  // the text after the number strtol read
    long value = 0;
    bool outOfRange = false;

    void set(const char* argument) {
        given = true;
        text = argument;
        errno = 0;
        char* end = nullptr;
        value = std::strtol(argument, &end, 10);
        rest = end;
        outOfRange = errno == ERANGE || value < INT_MIN || value > INT_MAX;
    }
    int number() const { return static_cast<int>(value); }
};

struct Options {
    bool setMax = false;
    const char* input = nullptr;
    NumberOption t{'t', 't', "alleles"};
    NumberOption m{'m', 'M', "haplotypes"};
    NumberOption n{'n', 'N', "sites"};
    NumberOption l{'l', 'L', "sites"};
};

// Reads the options; on a bad one prints its message and returns false.
bool parseOptions(int argc, char** argv, Options& options) {
    opterr = 0;
    // The command line alone decides: glibc's getopt stops at the first word
    // that is no option, instead of passing over it, when it finds
    // POSIXLY_CORRECT in the environment at its first call.
    unsetenv("POSIXLY_CORRECT");
    int c;
    while ((c = getopt(argc, argv, "sl:t:m:n:i:")) != -1) {
        switch (c) {
            case 's': options.setMax = true; break;
            case 'i': options.input = optarg; break;
            case 't': options.t.set(optarg); break;
            case 'm': options.m.set(optarg); break;
            case 'n': options.n.set(optarg); break;
            case 'l': options.l.set(optarg); break;
            default: {
                // isprint takes the byte as an unsigned char: a byte above
                // 127 is a negative char. The message shows the value as
                // getopt stores it, a char widened to int (0x80 is ffffff80
                // where char is signed).
                const int letter = static_cast<unsigned char>(optopt);
                if (letter == 'i') {
                    std::fprintf(stderr, "Option -i requires an argument.\n");
                } else if (std::isprint(letter)) {
                    std::fprintf(stderr, "Unknown option `-%c'.\n", letter);
                } else {
                    std::fprintf(
                        stderr, "Unknown option character `\\x%x'.\n",
                        static_cast<unsigned>(static_cast<int>(static_cast<char>(optopt))));
                }
                return false;
            }
        }
    }
    return true;
}

void complain(const std::string& message) { std::fprintf(stderr, "corvan: %s\n", message.c_str()); }

bool checkRange(const NumberOption& option, bool mayBeNegative) {
    if (!option.given) return true;
    if (option.outOfRange) {
        complain(std::string("the value of -") + option.letter + " is outside " +
                 std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) + ": " + option.text);
        return false;
    }
    if (!mayBeNegative && option.value < 0) {
        complain(std::string("-") + option.letter + " must not be negative: " + option.text);
        return false;
    }
    return true;
}

// Checks what the chosen mode needs of the options. -t, -m and -n may be
// left out: the search takes them from the input.
bool checkOptions(const Options& options) {
    if (!options.input) {
        complain("missing -i: give the path of the input panel");
        return false;
    }
    const bool longMode = !options.setMax;
    if (longMode && !options.l.given) {
        complain(
            "missing -l: give the minimum match length in sites, or -s for the set-maximal "
            "matches");
        std::fputs(kUsage, stderr);
        return false;
    }
    return checkRange(options.t, false) && checkRange(options.m, false) &&
           checkRange(options.n, true) && (!longMode || checkRange(options.l, true));
}

// Numbers stop at the first character that is no digit, which turns -l 1e3
// into L = 1: say so when an option's text holds more than its number.
void warnAboutIgnoredText(const NumberOption& option) {
    if (!option.given) return;
    const bool noDigits = option.rest == option.text;
    if (!noDigits && *option.rest == '\0') return;
    const std::string ignored =
        noDigits ? std::string("it has no digits")
                 : '"' + std::string(option.rest) + "\" after the number is ignored";
    complain(std::string("warning: -") + option.letter + " " + option.text + " is read as " +
             std::to_string(option.value) + ": " + ignored + "; " + option.symbol +
             " is a whole number of " + option.unit);
}

void warnAboutIgnoredText(const Options& options) {
    warnAboutIgnoredText(options.t);
    warnAboutIgnoredText(options.m);
    warnAboutIgnoredText(options.n);
    if (!options.setMax) warnAboutIgnoredText(options.l);
}

// Opens the panel file for the search; says why when it cannot.
bool openPanel(const char* path, std::ifstream& file) {
    file.open(path);
    if (!file.is_open()) {
        complain(std::string("cannot open ") + path + ": " + std::strerror(errno));
        return false;
    }
    struct stat status;
    if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
        complain(std::string("cannot open ") + path + ": " + std::strerror(EISDIR));
        return false;
    }
    return true;
}

// What an input without site lines looks like, when it is recognisable.
std::string lookOf(const SearchResult& result, bool compressed) {
    const std::string& head = result.head;
    const std::string firstWord = head.substr(0, head.find_first_of(" \t"));
    const std::string program = firstWord.substr(firstWord.find_last_of('/') + 1);
    if (head.compare(0, 16, "##fileformat=VCF") == 0 || head.compare(0, 6, "#CHROM") == 0) {
        return ": it looks like a VCF file, which corvan-ibd reads";
    }
    if (program == "ms" || program == "msms" || program == "scrm") {
        return ": it looks like the output of " + program +
               ", not of MaCS (corvan reads MaCS's SITE: lines)";
    }
    if (result.commandLine) return ": it has MaCS's COMMAND: line but no SITE: line";
    if (compressed) return ": it is gzip-compressed, but what it holds is no MaCS output";
    return " (lines whose first field is SITE:)";
}

// Warnings about the input as a whole, once it has been read.
void warnAtEnd(const SearchResult& result, const std::string& name, const Dimensions& dims,
               bool compressed) {
    if (result.sites == 0) {
        complain("warning: " + name +
                 (result.bytes == 0 ? " is empty" : " holds no site lines" + lookOf(result, compressed)));
    }
    if (result.cutLine > 0) {
        complain("warning: " + cutLineWarning(name, result.cutLine));
    }
    if (result.commandLine && result.sites > 0 && result.cutLine == 0) {
        if (result.totalSites < 0) {
            complain("warning: " + noTotalSitesWarning(name));
        } else if (result.totalSites != result.sites) {
            complain("warning: " + totalSitesMessage(name, result.sites, result.totalSites) +
                     ": is the file complete?");
        }
    }
    if (dims.nGiven && result.sites < dims.N) {
        complain("warning: " + name + " holds " + std::to_string(result.sites) +
                 " sites, fewer than the " + std::to_string(dims.N) +
                 " of -n: matches that reach the end of the input were not reported");
    }
}

int run(int argc, char** argv) {
    if (argc <= 1) {
        std::fputs(kHelp, stderr);
        return 1;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) return 1;
    if (!checkOptions(options)) return 1;
    warnAboutIgnoredText(options);

    // "-" is standard input; a file of that name is given as ./-.
    const bool fromStdin = std::strcmp(options.input, "-") == 0;
    std::ifstream file;
    if (!fromStdin && !openPanel(options.input, file)) return 1;
    const std::string name = fromStdin ? "standard input" : options.input;
    ByteSource source(fromStdin ? *std::cin.rdbuf() : *file.rdbuf(), name,
                      fromStdin ? stdin : nullptr);
    if (options.setMax) std::cout << "Compute set max matches...\n";

    Dimensions dims;
    dims.t = options.t.number();
    dims.M = options.m.number();
    dims.N = options.n.number();
    dims.tGiven = options.t.given;
    dims.mGiven = options.m.given;
    dims.nGiven = options.n.given;
    LineBuffer text(*std::cout.rdbuf());
    MatchWriter out(text);
    Progress progress(Progress::wanted(), "corvan", dims.nGiven ? dims.N : -1,
                      "MATCH lines");
    const auto warn = [&](const std::string& message) {
        progress.clear();
        complain("warning: " + message);
    };
    int exitStatus = 0;
    try {
        const Mode mode = options.setMax ? Mode::setMaxMatches : Mode::longMatches;
        const SearchResult result =
            search(mode, source, dims, options.l.number(), out, &progress, warn);
        progress.clear();
        warnAtEnd(result, name, dims, source.compressed());
    } catch (const InputError& e) {
        progress.clear();
        complain(e.what());
        exitStatus = 1;
    }
    text.flush();
    file.close();
    std::cout.flush();
    if (!std::cout) throw OutputError(errno);
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    return corvan::runProgram([&] { return run(argc, argv); }, complain);
}

#endif
