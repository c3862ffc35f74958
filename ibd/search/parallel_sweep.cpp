// corvan-ibd's sweep on several threads, with the output of the one-thread
// sweep, byte for byte.
//
// The reader cuts each chromosome into ranges of sites. A worker first sorts
// the haplotypes by the range's own sites (RangeOrder: a radix sort, a
// fraction of a sweep's work); once the true state at the range's first site
// is known (from the range before), that order joined to it is the true
// state at the range's end, which it hands to the range after; then it
// sweeps the range from the true state at its start, reporting and
// formatting its lines. Only the joins wait for each other, and they take a
// pass over the haplotypes. When the workers are ahead of the reader, a
// range is swept at once instead, and its end state is the sweep's.
// A writer thread writes the ranges' text in range order.
#include "parallel_sweep.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <pthread.h>

#include "errors.h"
#include "range_codes.h"
#include "range_order.h"
#include "segment_steps.h"
#include "sweep.h"
#include "thread_start.h"

namespace corvan {

// What the reader hands over: sites first to first + codes.size() / M - 1.
// The last of a range that does not end its chromosome is the first of the
// next one, so that the range's last report can be made.
struct Range {
    std::shared_ptr<ChromosomeSites> sites;
    int first = 0;
    bool endsChromosome = false;
    RangeCodes codes;
    // The range before on the same chromosome, until its end state is read.
    std::shared_ptr<Range> previous;
    SweepState endState;
    bool endKnown = false;
    // Text for output 0 (main) or 1 (hbd), in order.
    struct Piece {
        int target = 0;
        std::vector<char> text;
        std::size_t used = 0;  // its first bytes
    };
    std::deque<Piece> pieces;
    bool swept = false;
    long long lines = 0;
    // Its end state is known, or its text has room again: for the worker of
    // the range after and for its own, the only ones that wait on it.
    std::condition_variable changed;
};

// What a range's sweep takes but its writer: the search's working storage
// for M haplotypes, and a site's codes spread from its bits.
struct Sweeping {
    Sweeping(int M, const SearchSettings& settings)
        : search(M, settings), siteCodes(static_cast<std::size_t>(M)) {}

    EngineSearch search;
    std::vector<unsigned char> siteCodes;
};

namespace {

// Text waiting for the writer, per range: at most this many pieces of a
// SegmentWriter's buffer (256 KB). Enough that a range rarely waits for the
// ranges before it to be written: with 8, a sweeping thread waited so long
// that 200,000 haplotypes of 8,000 records took 1.7 times as long on 12
// threads.
constexpr std::size_t kPiecesPerRange = 32;

// Buffers of codes mapped ahead of the reader: it fills one in the time a
// worker maps one.
constexpr std::size_t kSpareCodes = 2;

// The run stops early: a thread failed, or the writer could not write.
struct Stopped {};

}  // namespace

class ParallelSweep::Shared {
public:
    Shared(const SearchSettings& settings, int threads, int rangeSites, std::streambuf& out,
           std::streambuf* hbd)
        : settings(settings), threads(threads), rangeSites(rangeSites), out{&out, hbd} {}

    const SearchSettings& settings;
    const int threads;
    const int rangeSites;
    std::streambuf* out[2];
    const SampleTable* samples = nullptr;
    int M = 0;

    // One lock; each kind of waiter has its own condition.
    std::mutex mutex;
    std::condition_variable toReader;   // a range was written
    std::condition_variable toWorkers;  // a range to sweep, or the end
    std::condition_variable toWriter;   // text or a swept range at the front
    std::deque<std::shared_ptr<Range>> toSweep;
    std::deque<std::shared_ptr<Range>> toWrite;
    // The codes of ranges already swept, for the ranges to come: their pages
    // are mapped already, which fresh memory would have to be, at the
    // reader's cost. Idle workers map fresh ones ahead of the reader, as
    // long as there are fewer than the ranges in flight and the reader's
    // own can hold: on a virtual machine a page takes some 3 microseconds to
    // map, and at 200,000 haplotypes on 12 threads that was 40% of the
    // reader's system time.
    std::vector<RangeCodes> spareCodes;
    // Of a range: a bit per haplotype and site at first, and as much as any
    // range read has held.
    std::size_t codesBytes = 0;
    int codeBuffers = 0;  // in ranges, spare or being mapped
    int codeBuffersMapping = 0;
    // Memory ran out on mapping one: the reader allocates its own, as on
    // one thread, and fails or not as that one would.
    bool mappingFailed = false;
    // Likewise the buffers of pieces of text already written.
    std::vector<std::vector<char>> sparePieces;
    // The working storage of a range's sort and of its sweep, which a
    // thread holds only while it sorts or sweeps: more threads wait for
    // their range's start than do either at once (at 200,000 haplotypes, of
    // 12 sweeping threads 2-3 sorted at a time and 8-10 swept), and each
    // storage made is fresh memory, mapped page by page. Room for one per
    // thread, so that giving one back never allocates.
    std::vector<std::unique_ptr<RangeOrder>> spareOrders;
    std::vector<std::unique_ptr<Sweeping>> spareSweepings;
    bool readerDone = false;
    std::exception_ptr failure;      // the first error of a worker or of the writer
    std::exception_ptr outOfMemory;  // made ahead, as OutOfMemory says
    long long linesWritten = 0;

    bool stopped() const { return failure != nullptr; }
    // Ranges in flight: those being swept and enough to follow them.
    int rangesInFlight() const { return 3 * threads; }
    // A worker with nothing to sweep maps a buffer of codes when the reader
    // would soon have to.
    bool codesWanted() const {
        return !mappingFailed &&
               spareCodes.size() + static_cast<std::size_t>(codeBuffersMapping) < kSpareCodes &&
               codeBuffers < rangesInFlight() + 1;
    }
    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = error;
        for (std::condition_variable* c : {&toReader, &toWorkers, &toWriter}) c->notify_all();
        // Every range that a worker may wait on is still to be written.
        for (const std::shared_ptr<Range>& range : toWrite) range->changed.notify_all();
    }
};

namespace {

// A worker's output, for the range it sweeps: each piece of text waits in
// the range, and the worker waits while the range holds enough of them. A
// SegmentWriter's buffers are taken over whole, and given a buffer already
// written in their place.
class RangeText : public PieceSink {
public:
    RangeText(ParallelSweep::Shared& shared, int target) : shared_(shared), target_(target) {}

    void setRange(Range& range) { range_ = &range; }

    void takePiece(std::vector<char>& text, std::size_t used) override {
        std::unique_lock<std::mutex> lock(shared_.mutex);
        Range::Piece piece;
        piece.text.swap(text);
        piece.used = used;
        add(lock, std::move(piece));
        takeSpare(text);
    }

protected:
    // Text that the match layout's writer copies out of its own buffer.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::unique_lock<std::mutex> lock(shared_.mutex);
        Range::Piece piece;
        takeSpare(piece.text);
        lock.unlock();
        piece.text.assign(s, s + n);
        piece.used = piece.text.size();
        lock.lock();
        add(lock, std::move(piece));
        return n;
    }

private:
    // With the lock held.
    void add(std::unique_lock<std::mutex>& lock, Range::Piece piece) {
        Range& range = *range_;
        range.changed.wait(
            lock, [&]() { return shared_.stopped() || range.pieces.size() < kPiecesPerRange; });
        if (shared_.stopped()) throw Stopped{};
        piece.target = target_;
        range.pieces.push_back(std::move(piece));
        if (shared_.toWrite.front().get() == &range) shared_.toWriter.notify_one();
    }
    // Into text, which is empty, a buffer already written, if there is one.
    void takeSpare(std::vector<char>& text) {
        if (shared_.sparePieces.empty()) return;
        text.swap(shared_.sparePieces.back());
        shared_.sparePieces.pop_back();
    }

    ParallelSweep::Shared& shared_;
    Range* range_ = nullptr;
    int target_;
};

// The true state at the range's first site: the identity order at site 0,
// or the end state of the range before.
SweepState trueStart(ParallelSweep::Shared& shared, Range& range) {
    if (!range.previous) return identityState(shared.M, range.first);
    std::unique_lock<std::mutex> lock(shared.mutex);
    range.previous->changed.wait(lock,
                                 [&]() { return shared.stopped() || range.previous->endKnown; });
    if (shared.stopped()) throw Stopped{};
    // Only this range reads it.
    SweepState start = std::move(range.previous->endState);
    range.previous.reset();
    return start;
}

// Working storage held for one step of a range: one of the spares, or made
// when there is none, and given back after.
template <class T>
class Lent {
public:
    template <class Make>
    Lent(ParallelSweep::Shared& shared, std::vector<std::unique_ptr<T>>& spares, Make make)
        : shared_(shared), spares_(spares) {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (!spares.empty()) {
                item_ = std::move(spares.back());
                spares.pop_back();
            }
        }
        if (!item_) item_ = make();
    }
    // The spares have room for all there are.
    ~Lent() {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        spares_.push_back(std::move(item_));
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;

    T* operator->() const { return item_.get(); }

private:
    ParallelSweep::Shared& shared_;
    std::vector<std::unique_ptr<T>>& spares_;
    std::unique_ptr<T> item_;
};

// A worker's own storage, kept for all the ranges it sweeps: a writer's
// buffers, fresh for each range, were a quarter of the page faults of
// macs-m5000 on 12 threads.
struct Searches {
    RangeJoin join;
    RangeText out;
    RangeText hbd;
    SegmentWriter writer;

    Searches(ParallelSweep::Shared& shared)
        : out(shared, 0),
          hbd(shared, 1),
          writer(shared.settings.layout, *shared.samples, out, shared.out[1] ? &hbd : nullptr) {}
};

// The range after waits for this one's end state.
void publishEnd(ParallelSweep::Shared& shared, Range& range, SweepState end) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    range.endState = std::move(end);
    range.endKnown = true;
    range.changed.notify_all();
}

// The reports of the range's sites, from the true state at its start, as
// the one-thread sweep makes them there; and, when the range was not
// sorted, its end state, which the sweep holds on reaching its last site.
void report(ParallelSweep::Shared& shared, Range& range, const SweepState& start, int last,
            Searches& searches, bool publishesEnd) {
    SegmentWriter& writer = searches.writer;
    const ChromosomeSites& sites = *range.sites;
    const Lent<Sweeping> sweeping(shared, shared.spareSweepings, [&]() {
        return std::unique_ptr<Sweeping>(new Sweeping(shared.M, shared.settings));
    });
    // A search reads a site's codes only while it is given them.
    auto codes = [&](int k) {
        return range.codes.bytesOf(k - range.first, sweeping->siteCodes.data());
    };
    writer.startChromosome(sites);
    const std::unique_ptr<SiteSearch> search =
        siteSearch(shared.settings, sites, writer, sweeping->search, range.first);
    search->begin(codes(range.first), &start);
    for (int k = range.first; k < last; ++k) search->site(k, codes(k + 1));
    if (publishesEnd) {
        SweepState end;
        search->saveState(end);
        publishEnd(shared, range, std::move(end));
    }
    if (range.endsChromosome) {
        search->last(last);
    } else {
        search->abandon();
    }
    writer.flush();
}

// A range's own order is sorted so that the range after need not wait for
// its sweep. When the range before has been swept already as a worker takes
// this one, and no other range waits for a worker, the workers are ahead of
// the reader: the range is swept at once, unsorted, and its end state is the
// sweep's own; a range that comes meanwhile sorts its own and waits, on a
// worker that would have been idle. Swept before the range before was, it
// would make all the ranges after wait for its sweep: at 200,000 haplotypes
// each join takes about as long as the reader takes to read a range, so
// they could never catch up. On macs-m5000 on 4 threads 52 of 140 ranges go
// unsorted, and the sorts take 3.6% of the CPU time instead of 4.9%.
bool sortsOwnOrder(ParallelSweep::Shared& shared, const Range& range) {
    if (range.endsChromosome) return false;
    if (!range.previous) return true;
    std::lock_guard<std::mutex> lock(shared.mutex);
    return !range.previous->swept || !shared.toSweep.empty();
}

void sweepRange(ParallelSweep::Shared& shared, Range& range, Searches& searches) {
    const int last = range.first + range.codes.sites() - 1;
    const bool sorts = sortsOwnOrder(shared, range);
    // The first range of a chromosome starts in the true state, so that its
    // own order is the true one.
    const bool joins = sorts && range.first > 0;
    SweepState end;
    if (sorts) {
        const Lent<RangeOrder> order(shared, shared.spareOrders,
                                     []() { return std::unique_ptr<RangeOrder>(new RangeOrder); });
        order->sort(range.codes, range.first, last, end);
    }
    if (joins) searches.join.prepare(end, range.first);
    const SweepState start = trueStart(shared, range);
    if (sorts) {
        if (joins) searches.join.join(end, start);
        publishEnd(shared, range, std::move(end));
    }
    searches.out.setRange(range);
    searches.hbd.setRange(range);
    const long long linesBefore = searches.writer.lines();
    report(shared, range, start, last, searches, !range.endsChromosome && !sorts);
    std::lock_guard<std::mutex> lock(shared.mutex);
    range.lines = searches.writer.lines() - linesBefore;
    range.swept = true;
    // The codes are not needed any more; the text may still be waiting.
    shared.spareCodes.push_back(std::move(range.codes));
    if (shared.toWrite.front().get() == &range) shared.toWriter.notify_one();
}

// With the lock held: maps a buffer of codes for the reader.
void mapCodes(ParallelSweep::Shared& shared, std::unique_lock<std::mutex>& lock) {
    ++shared.codeBuffers;
    ++shared.codeBuffersMapping;
    const std::size_t bytes = shared.codesBytes;
    lock.unlock();
    RangeCodes codes;
    bool mapped = true;
    try {
        codes.map(bytes);
    } catch (const std::bad_alloc&) {
        mapped = false;
    }
    lock.lock();
    --shared.codeBuffersMapping;
    if (mapped) {
        shared.spareCodes.push_back(std::move(codes));
    } else {
        --shared.codeBuffers;
        shared.mappingFailed = true;
    }
}

// The message when memory runs out on a sweeping thread: what the sweeping
// threads' working storage comes to, each thread holding its own (a search,
// a site's codes, three states, a join, a sort, and a writer's buffer per
// output).
std::string sweepingOutOfMemory(const ParallelSweep::Shared& shared) {
    const int M = shared.M;
    const std::size_t outputs = shared.out[1] ? 2 : 1;
    const std::size_t perThread = SweepSearch::storageBytes(M, kMaxAlleleCodes) +
                                  static_cast<std::size_t>(M) + 3 * SweepState::bytes(M) +
                                  RangeJoin::storageBytes(M) +
                                  RangeOrder::storageBytes(M, sitesPerRange(M, shared.rangeSites)) +
                                  outputs * LineBuffer::kBytes;
    const std::size_t all = perThread * static_cast<std::size_t>(shared.threads);
    const long long megabytes = static_cast<long long>((all + (1 << 20) - 1) >> 20);
    return "out of memory: the working storage for " + std::to_string(M) + " haplotypes on " +
           std::to_string(shared.threads) + " sweeping threads needs " + std::to_string(megabytes) +
           " MB: give fewer --threads, or raise the limit on virtual memory (ulimit -v)";
}

void work(ParallelSweep::Shared& shared) {
    pthread_setname_np(pthread_self(), "corvan-sweep");
    try {
        Searches searches(shared);
        for (;;) {
            std::shared_ptr<Range> range;
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.toWorkers.wait(lock, [&]() {
                    return shared.stopped() || !shared.toSweep.empty() || shared.readerDone ||
                           shared.codesWanted();
                });
                if (shared.stopped()) return;
                if (shared.toSweep.empty()) {
                    if (shared.readerDone) return;
                    mapCodes(shared, lock);
                    continue;
                }
                range = shared.toSweep.front();
                shared.toSweep.pop_front();
            }
            sweepRange(shared, *range, searches);
        }
    } catch (const Stopped&) {
    } catch (const std::bad_alloc&) {
        shared.fail(shared.outOfMemory);
    } catch (...) {
        shared.fail(std::current_exception());
    }
}

// Writes the ranges' text in range order, as it comes.
void write(ParallelSweep::Shared& shared) {
    pthread_setname_np(pthread_self(), "corvan-write");
    try {
        Range::Piece piece;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                if (piece.text.capacity() > 0) {
                    shared.sparePieces.push_back(std::move(piece.text));
                    piece.text = std::vector<char>();
                }
                shared.toWriter.wait(lock, [&]() {
                    if (shared.stopped()) return true;
                    if (shared.toWrite.empty()) return shared.readerDone;
                    const Range& front = *shared.toWrite.front();
                    return !front.pieces.empty() || front.swept;
                });
                if (shared.stopped() || shared.toWrite.empty()) return;
                Range& front = *shared.toWrite.front();
                if (front.pieces.empty()) {
                    shared.linesWritten += front.lines;
                    shared.toWrite.pop_front();
                    shared.toReader.notify_one();
                    continue;
                }
                if (front.pieces.size() == kPiecesPerRange) front.changed.notify_all();
                piece = std::move(front.pieces.front());
                front.pieces.pop_front();
            }
            const std::streamsize n = static_cast<std::streamsize>(piece.used);
            if (shared.out[piece.target]->sputn(piece.text.data(), n) != n) {
                throw OutputError(errno);
            }
        }
    } catch (...) {
        shared.fail(std::current_exception());
    }
}

// A record's codes as the input holds them: its row of bits, which the text
// threads of a VCF input have packed already, or its bytes.
void addCodes(RangeCodes& codes, const RecordInput& record) {
    if (const unsigned char* bits = record.bitRow()) {
        codes.addBits(bits);
    } else {
        codes.add(record.codes());
    }
}

}  // namespace

int sitesPerRange(int M, int requested) {
    if (requested > 0) return requested;
    // About 2 MB of codes per range, so that many ranges share the work
    // out; but at least 64 sites, since each range costs passes over all
    // the haplotypes whatever its length (the join, which the ranges wait
    // for one after another, and those of the sort and of the states; at
    // 200,000 haplotypes on 12 threads, ranges of 32 sites took 1.08 times
    // the CPU time of ranges of 64).
    const int sites = (1 << 21) / std::max(M, 1);
    return std::min(std::max(sites, 64), 256);
}

ParallelSweep::ParallelSweep(const SearchSettings& settings, int threads, int rangeSites,
                             std::streambuf& out, std::streambuf* hbd)
    : shared_(new Shared(settings, threads, rangeSites, out, hbd)) {}

ParallelSweep::~ParallelSweep() {
    if (!threads_.empty()) {
        shared_->fail(std::make_exception_ptr(Stopped{}));
        for (std::thread& t : threads_) t.join();
    }
}

void ParallelSweep::start(const SampleTable& samples) {
    shared_->samples = &samples;
    shared_->M = samples.haplotypes();
    sites_ = sitesPerRange(shared_->M, shared_->rangeSites);
    shared_->codesBytes =
        static_cast<std::size_t>(sites_ + 1) * RangeCodes::bitRowBytes(shared_->M);
    shared_->outOfMemory = std::make_exception_ptr(OutOfMemory(sweepingOutOfMemory(*shared_)));
    shared_->spareOrders.reserve(static_cast<std::size_t>(shared_->threads));
    shared_->spareSweepings.reserve(static_cast<std::size_t>(shared_->threads));
    if (shared_->settings.layout == Layout::table) {
        SegmentWriter header(shared_->settings.layout, samples, *shared_->out[0], shared_->out[1]);
        header.writeHeader();
        header.flush();
    }
    for (int t = 0; t < shared_->threads; ++t) startThread(threads_, work, std::ref(*shared_));
    startThread(threads_, write, std::ref(*shared_));
}

void ParallelSweep::startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                                    const RecordInput& record) {
    previous_.reset();
    openRange(sites, 0, record);
}

void ParallelSweep::openRange(const std::shared_ptr<ChromosomeSites>& sites, int first,
                              const RecordInput& record) {
    current_.reset(new Range);
    current_->sites = sites;
    current_->first = first;
    current_->previous = previous_;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->spareCodes.empty()) {
            current_->codes = std::move(shared_->spareCodes.back());
            shared_->spareCodes.pop_back();
        } else {
            ++shared_->codeBuffers;
        }
        // One fewer spare: a worker may map the next.
        if (shared_->codesWanted()) shared_->toWorkers.notify_one();
    }
    current_->codes.reset(shared_->M);
    current_->codes.reserve(sites_ + 1);
    addCodes(current_->codes, record);
}

void ParallelSweep::addSite(const RecordInput& record) {
    addCodes(current_->codes, record);
    if (current_->codes.sites() <= sites_) return;
    // Its last site opens the next range.
    const std::shared_ptr<ChromosomeSites> sites = current_->sites;
    const int next = current_->first + sites_;
    submit();
    openRange(sites, next, record);
}

void ParallelSweep::endChromosome() {
    current_->endsChromosome = true;
    submit();
}

// Between chromosomes no range is open: the ranges before go out all the
// same.
void ParallelSweep::stopBeforeError() {
    if (current_) submit();
    finish();
}

void ParallelSweep::submit() {
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    const std::size_t inFlight = static_cast<std::size_t>(shared.rangesInFlight());
    shared.toReader.wait(lock,
                         [&]() { return shared.stopped() || shared.toWrite.size() < inFlight; });
    if (shared.stopped()) std::rethrow_exception(shared.failure);
    // Sites of more than two alleles take more room: the buffers mapped from
    // now on have it.
    shared.codesBytes = std::max(shared.codesBytes, current_->codes.capacity());
    shared.toSweep.push_back(current_);
    shared.toWrite.push_back(current_);
    previous_ = current_;
    current_.reset();
    shared.toWorkers.notify_one();
    if (shared.toWrite.size() == 1) shared.toWriter.notify_one();
}

void ParallelSweep::finish() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->readerDone = true;
        shared_->toWorkers.notify_all();
        shared_->toWriter.notify_one();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (shared_->failure) std::rethrow_exception(shared_->failure);
}

void ParallelSweep::rethrowOutOfMemory() const {
    if (shared_->outOfMemory) std::rethrow_exception(shared_->outOfMemory);
    throw;  // before the start, with nothing allocated for the sweep yet
}

long long ParallelSweep::lines() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->linesWritten;
}

SearchSummary findSegmentsInParallel(RecordInput& input, const SearchSettings& settings,
                                     int threads, int rangeSites, std::streambuf& out,
                                     std::streambuf* hbd, Progress& progress) {
    SearchSummary summary;
    ParallelSweep sweep(settings, threads, rangeSites, out, hbd);
    try {
        // On a faulty record the reader stops the sweep itself, after the
        // lines before it are out.
        readSites(input, settings, sweep, progress, summary);
        sweep.finish();
    } catch (const std::bad_alloc&) {
        // The reader's own share: the sites' positions, and the codes of
        // the ranges in flight.
        sweep.rethrowOutOfMemory();
    }
    return summary;
}

}  // namespace corvan
