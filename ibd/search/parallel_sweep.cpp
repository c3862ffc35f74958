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
#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include <pthread.h>

#include "errors.h"
#include "ordered_pipeline.h"
#include "range_codes.h"
#include "range_order.h"
#include "segment_steps.h"
#include "sweep.h"
#include "thread_plan.h"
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
    // Whether its own order is sorted, and then the state at its end that
    // the sort leaves; the lines it made.
    bool sorted = false;
    SweepState end;
    long long lines = 0;

    // The range before is on the same chromosome: its end state is this
    // one's start.
    bool continues() const { return first > 0; }
};

// Text for output 0 (main) or 1 (hbd), handed to the writer in order.
struct Piece {
    int target = 0;
    std::vector<char> text;
    std::size_t used = 0;  // its first bytes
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
// SegmentWriter's buffer (256 KB), enough that a range rarely waits for
// the ranges before it to be written.
constexpr int kPiecesPerRange = 32;

// Buffers of codes mapped ahead of the reader: it fills one in the time a
// worker maps one.
constexpr std::size_t kSpareCodes = 2;

struct Searches;

}  // namespace

class ParallelSweep::Shared {
public:
    Shared(const SearchSettings& settings, const SegmentOutputs& outputs)
        : settings(settings),
          threads(settings.sweepingThreads),
          rangeSites(settings.rangeSites),
          out{outputs.out, outputs.hbd},
          layout(outputs.layout) {}

    // For the samples: the sweeping threads, as many as their working
    // storage for M haplotypes allows, and the room of what they share.
    void start(const SampleTable& table) {
        samples = &table;
        M = table.haplotypes();
        threads = sweepingThreads(settings.sweepingThreads, settings.sweepingStorage, storagePerThread());
        ranges.resize(static_cast<std::size_t>(rangesInFlight()));
        pieces.assign(ranges.size(), std::vector<Piece>(kPiecesPerRange));
        searches.resize(static_cast<std::size_t>(threads));
        spareCodes.reserve(ranges.size() + 1 + kSpareCodes);
        spareOrders.reserve(static_cast<std::size_t>(threads));
        spareSweepings.reserve(static_cast<std::size_t>(threads));
    }

    // Ranges in flight: those being swept and as many to follow them.
    int rangesInFlight() const { return 2 * threads; }

    // What each sweeping thread holds: a search, a site's codes, three
    // states, a join, a sort, and a writer's buffer per output.
    std::size_t storagePerThread() const {
        const std::size_t outputs = out[1] ? 2 : 1;
        return SweepSearch::storageBytes(M, kMaxAlleleCodes) + static_cast<std::size_t>(M) +
               3 * SweepState::bytes(M) + RangeJoin::storageBytes(M) +
               RangeOrder::storageBytes(M, sitesPerRange(M, rangeSites)) +
               outputs * LineBuffer::kBytes;
    }

    const SearchSettings& settings;
    int threads;
    const int rangeSites;
    std::streambuf* out[2];
    const SampleTable* samples = nullptr;
    int M = 0;
    // In the room that the fields above leave: where the fields after it
    // lie shows in the speed of short runs on few threads.
    const Layout layout;
    std::exception_ptr outOfMemory;  // made ahead, as OutOfMemory says

    // By the pipeline's slot: the ranges in flight, and the places of
    // their text.
    std::vector<Range> ranges;
    std::vector<std::vector<Piece>> pieces;
    // By worker, made on it: kept for all the ranges it sweeps, since a
    // writer's buffers, fresh for each range, were a good part of the page
    // faults.
    std::vector<std::unique_ptr<Searches>> searches;
    // The end state of the range whose sweep last had the turn, for the
    // range after it on the same chromosome: only the turn's holder
    // touches it.
    SweepState handedOn;
    // The codes of ranges already swept, for the ranges to come: their
    // pages are mapped already, which fresh memory would have to be, at the
    // reader's cost; idle workers map fresh ones ahead of the reader.
    SparePool<RangeCodes> spareCodes;
    // The buffers of pieces of text already written.
    SparePool<std::vector<char>> spareTexts;
    // The working storage of a range's sort and of its sweep, which a
    // thread holds only while it sorts or sweeps: more threads wait for
    // their range's start than do either at once, and each storage made is
    // fresh memory, mapped page by page.
    SparePool<std::unique_ptr<RangeOrder>> spareOrders;
    SparePool<std::unique_ptr<Sweeping>> spareSweepings;
    std::atomic<long long> linesWritten{0};
    // Counted by the holder of the sweep's turn.
    int rangesSweptUnsorted = 0;
    std::unique_ptr<OrderedPipeline> pipeline;
};

namespace {

using Task = OrderedPipeline::Task;

// A worker's output, for the range it sweeps: each piece of text goes to
// the range's places for the writer, the worker waiting while the range
// holds enough of them. A SegmentWriter's buffers are taken over whole, and
// given a buffer already written in their place.
class RangeText : public PieceSink {
public:
    RangeText(ParallelSweep::Shared& shared, int target) : shared_(shared), target_(target) {}

    void setTask(const Task& task) { task_ = task; }

    void takePiece(std::vector<char>& text, std::size_t used) override {
        emit([&](Piece& piece) {
            piece.text.swap(text);
            piece.used = used;
        });
        shared_.spareTexts.take(text);
    }

private:
    template <class Fill>
    void emit(Fill fill) {
        task_.pipeline->emitPart(task_, [&](int place) {
            Piece& piece = shared_.pieces[static_cast<std::size_t>(task_.slot)][static_cast<std::size_t>(place)];
            piece.target = target_;
            fill(piece);
        });
    }

    ParallelSweep::Shared& shared_;
    Task task_{};
    int target_;
};

// A worker's own storage, kept for all the ranges it sweeps.
struct Searches {
    RangeJoin join;
    RangeText out;
    RangeText hbd;
    SegmentWriter writer;

    explicit Searches(ParallelSweep::Shared& shared)
        : out(shared, 0),
          hbd(shared, 1),
          writer(shared.layout, *shared.samples, out, shared.out[1] ? &hbd : nullptr) {}
};

Searches& searchesOf(ParallelSweep::Shared& shared, const Task& task) {
    std::unique_ptr<Searches>& searches = shared.searches[static_cast<std::size_t>(task.worker)];
    if (!searches) searches.reset(new Searches(shared));
    return *searches;
}

// The range after, on the same chromosome, starts from this one's end
// state: its turn may come.
void handOn(ParallelSweep::Shared& shared, const Task& task, SweepState end) {
    shared.handedOn = std::move(end);
    task.pipeline->passTurn(task);
}

// The reports of the range's sites, from the true state at its start, as
// the one-thread sweep makes them there; and, when the range was not
// sorted, its end state, which the sweep holds on reaching its last site.
void report(ParallelSweep::Shared& shared, const Task& task, Range& range, const SweepState& start,
            int last, Searches& searches) {
    SegmentWriter& writer = searches.writer;
    const ChromosomeSites& sites = *range.sites;
    const Lent<Sweeping> sweeping(shared.spareSweepings, [&]() {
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
    if (!range.endsChromosome && !range.sorted) {
        SweepState end;
        search->saveState(end);
        handOn(shared, task, std::move(end));
    }
    if (range.endsChromosome) {
        search->last(last);
    } else {
        search->abandon();
    }
    writer.flush();
}

// The first step, on any worker: a range's own order is sorted so that the
// range after need not wait for its sweep. When the range before has been
// swept already and no other range waits for a worker, the workers are
// ahead of the reader: the range is swept at once, unsorted, and its end
// state is the sweep's own; a range that comes meanwhile sorts its own and
// waits, on a worker that would have been idle. Swept before the range
// before was, it would make all the ranges after wait for its sweep, and
// where each join takes about as long as the reader takes to read a range,
// they could never catch up.
void sortRange(ParallelSweep::Shared& shared, const Task& task) {
    Range& range = shared.ranges[static_cast<std::size_t>(task.slot)];
    range.sorted = !range.endsChromosome && (!range.continues() || !task.pipeline->aheadOfInput(task));
    if (!range.sorted) return;
    const int last = range.first + range.codes.sites() - 1;
    {
        const Lent<RangeOrder> order(shared.spareOrders,
                                     []() { return std::unique_ptr<RangeOrder>(new RangeOrder); });
        order->sort(range.codes, range.first, last, range.end);
    }
    // The first range of a chromosome starts in the true state, so that its
    // own order is the true one.
    if (range.continues()) searchesOf(shared, task).join.prepare(range.end, range.first);
}

// The second step, held by the worker that sorted, in range order: the
// true state at the range's first site (the identity order at site 0, or
// the end state of the range before), joined to the range's own order for
// the range after; then the sweep from there, reporting and formatting its
// lines. Only the joins wait for each other, and they take a pass over the
// haplotypes.
void sweepRange(ParallelSweep::Shared& shared, const Task& task) {
    Range& range = shared.ranges[static_cast<std::size_t>(task.slot)];
    Searches& searches = searchesOf(shared, task);
    const int last = range.first + range.codes.sites() - 1;
    const SweepState start =
        range.continues() ? std::move(shared.handedOn) : identityState(shared.M, range.first);
    if (!range.sorted && !range.endsChromosome) ++shared.rangesSweptUnsorted;
    if (range.endsChromosome) task.pipeline->passTurn(task);
    if (range.sorted) {
        if (range.continues()) searches.join.join(range.end, start);
        handOn(shared, task, std::move(range.end));
    }
    searches.out.setTask(task);
    searches.hbd.setTask(task);
    const long long linesBefore = searches.writer.lines();
    report(shared, task, range, start, last, searches);
    range.lines = searches.writer.lines() - linesBefore;
    // The codes are not needed any more; the text may still be waiting.
    shared.spareCodes.give(std::move(range.codes));
}

// A step of a range, on a worker. Memory running out there fails the
// range with the message of the sweeping threads' storage; after any
// failure the worker's storage is made again, its writer perhaps holding
// part of a line.
template <void (*step)(ParallelSweep::Shared&, const Task&)>
void onWorker(ParallelSweep::Shared& shared, const Task& task) {
    try {
        step(shared, task);
    } catch (const std::bad_alloc&) {
        shared.searches[static_cast<std::size_t>(task.worker)].reset();
        std::rethrow_exception(shared.outOfMemory);
    } catch (...) {
        shared.searches[static_cast<std::size_t>(task.worker)].reset();
        throw;
    }
}

// A buffer of codes mapped ahead of the reader, on an idle worker.
void mapCodes(SparePool<RangeCodes>& spares, std::size_t bytes) {
    RangeCodes codes;
    try {
        codes.map(bytes);
    } catch (const std::bad_alloc&) {
        // The reader allocates its own, as on one thread, and fails or not
        // as that one would.
        spares.failed();
        return;
    }
    spares.made(std::move(codes));
}

// The message when memory runs out on a sweeping thread: what the sweeping
// threads' working storage comes to, each thread holding its own.
std::string sweepingOutOfMemory(const ParallelSweep::Shared& shared) {
    const int M = shared.M;
    const std::size_t all = shared.storagePerThread() * static_cast<std::size_t>(shared.threads);
    const long long megabytes = static_cast<long long>((all + (1 << 20) - 1) >> 20);
    return "out of memory: the working storage for " + std::to_string(M) + " haplotypes on " +
           std::to_string(shared.threads) + " sweeping threads needs " + std::to_string(megabytes) +
           " MB: give fewer --threads, or raise the limit on virtual memory (ulimit -v)";
}

// Writes the ranges' text in range order, as it comes. A range that
// failed is the reader's to report; the writer's own failure fails the
// range it writes.
void write(ParallelSweep::Shared& shared) {
    pthread_setname_np(pthread_self(), "corvan-write");
    OrderedPipeline& pipeline = *shared.pipeline;
    for (;;) {
        OrderedPipeline::Taken taken{};
        try {
            taken = pipeline.take();
        } catch (...) {
            return;
        }
        const std::size_t slot = static_cast<std::size_t>(taken.slot);
        try {
            switch (taken.kind) {
                case OrderedPipeline::Taken::Kind::end: return;
                case OrderedPipeline::Taken::Kind::item:
                    shared.linesWritten += shared.ranges[slot].lines;
                    break;
                case OrderedPipeline::Taken::Kind::part: {
                    Piece& piece = shared.pieces[slot][static_cast<std::size_t>(taken.place)];
                    const std::streamsize n = static_cast<std::streamsize>(piece.used);
                    if (shared.out[piece.target]->sputn(piece.text.data(), n) != n) {
                        throw OutputError(errno);
                    }
                    shared.spareTexts.give(std::move(piece.text));
                    piece.text.clear();
                    break;
                }
            }
        } catch (...) {
            pipeline.fail(std::current_exception());
            return;
        }
    }
}

}  // namespace

void addCodes(RangeCodes& codes, const RecordInput& record) {
    if (const unsigned char* bits = record.bitRow()) {
        codes.addBits(bits);
    } else {
        codes.add(record.codes());
    }
}

int sitesPerRange(int M, int requested) {
    if (requested > 0) return requested;
    // About 2 MB of codes per range, so that many ranges share the work
    // out; but at least 64 sites, since each range costs passes over all
    // the haplotypes whatever its length (the join, which the ranges wait
    // for one after another, and those of the sort and of the states).
    const int sites = (1 << 21) / std::max(M, 1);
    return std::min(std::max(sites, 64), 256);
}

ParallelSweep::ParallelSweep(const SearchSettings& settings, const SegmentOutputs& outputs)
    : shared_(new Shared(settings, outputs)) {}

ParallelSweep::~ParallelSweep() {
    if (shared_->pipeline) shared_->pipeline->stop();
    for (std::thread& t : threads_) t.join();
}

// The pipeline of the ranges: sorted on any worker, then swept by the same
// worker in range order as far as the hand-over of its end state, and
// written in range order by a writer thread of its own.
void ParallelSweep::start(const SampleTable& samples) {
    Shared& shared = *shared_;
    shared.start(samples);
    sites_ = sitesPerRange(shared.M, shared.rangeSites);
    codesBytes_ = static_cast<std::size_t>(sites_ + 1) * RangeCodes::bitRowBytes(shared.M);
    shared.outOfMemory = std::make_exception_ptr(OutOfMemory(sweepingOutOfMemory(shared)));
    writeHeader({shared.layout, shared.out[0], shared.out[1]});
    OrderedPipeline::Shape shape;
    shape.threadName = "corvan-sweep";
    shape.workers = shared.threads;
    shape.slots = shared.rangesInFlight();
    shape.consumed = true;
    shape.partsPerItem = kPiecesPerRange;
    shape.steps = {
        {OrderedPipeline::Order::any,
         [&shared](const Task& task) { onWorker<sortRange>(shared, task); }},
        {OrderedPipeline::Order::heldInOrder,
         [&shared](const Task& task) { onWorker<sweepRange>(shared, task); }},
    };
    shared.pipeline.reset(new OrderedPipeline(std::move(shape)));
    startThread(threads_, write, std::ref(shared));
}

void ParallelSweep::startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                                    const RecordInput& record) {
    openRange(sites, 0, record);
}

// A range's codes go into a spare buffer, or into one allocated here as on
// one thread; taking a spare lets a worker map the next.
void ParallelSweep::openRange(const std::shared_ptr<ChromosomeSites>& sites, int first,
                              const RecordInput& record) {
    Shared& shared = *shared_;
    current_.reset(new Range);
    current_->sites = sites;
    current_->first = first;
    if (!shared.spareCodes.take(current_->codes)) ++codeBuffers_;
    if (codeBuffers_ <= shared.rangesInFlight() && shared.spareCodes.startMaking(kSpareCodes)) {
        ++codeBuffers_;
        const std::size_t bytes = codesBytes_;
        SparePool<RangeCodes>& spares = shared.spareCodes;
        try {
            shared.pipeline->post([&spares, bytes]() { mapCodes(spares, bytes); });
        } catch (const std::bad_alloc&) {
            spares.failed();
        }
    }
    current_->codes.reset(shared.M);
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

// Waits for room for the range; throws the first error of the ranges
// before.
void ParallelSweep::submit() {
    Shared& shared = *shared_;
    const int slot = shared.pipeline->claim();
    // Sites of more than two alleles take more room: the buffers mapped
    // from now on have it.
    codesBytes_ = std::max(codesBytes_, current_->codes.capacity());
    shared.ranges[static_cast<std::size_t>(slot)] = std::move(*current_);
    current_.reset();
    shared.pipeline->submit();
}

void ParallelSweep::finish() {
    if (!shared_->pipeline) return;  // not started: no samples were read
    std::exception_ptr error;
    try {
        shared_->pipeline->finish();
    } catch (...) {
        error = std::current_exception();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (error) std::rethrow_exception(error);
}

void ParallelSweep::rethrowOutOfMemory() const {
    if (shared_->outOfMemory) std::rethrow_exception(shared_->outOfMemory);
    throw;  // before the start, with nothing allocated for the sweep yet
}

long long ParallelSweep::lines() const { return shared_->linesWritten.load(); }

// Once finished: the workers, which counted them, are done.
int ParallelSweep::rangesSweptUnsorted() const { return shared_->rangesSweptUnsorted; }

void findSegmentsInParallel(RecordInput& input, const SearchSettings& settings,
                            const SegmentOutputs& outputs, Progress& progress,
                            SearchSummary& summary) {
    ParallelSweep sweep(settings, outputs);
    try {
        // On a faulty record the reader stops the sweep itself, after the
        // lines before it are out.
        readSites(input, settings, sweep, progress, summary);
        sweep.finish();
        summary.rangesSweptUnsorted = sweep.rangesSweptUnsorted();
    } catch (const std::bad_alloc&) {
        // The reader's own share: the sites' positions, and the codes of
        // the ranges in flight.
        sweep.rethrowOutOfMemory();
    }
}

}  // namespace corvan
