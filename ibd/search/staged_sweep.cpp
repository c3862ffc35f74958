#include "staged_sweep.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "ordered_pipeline.h"
#include "parallel_sweep.h"
#include "range_codes.h"
#include "robust_search.h"
#include "seed_extension.h"
#include "segment_search.h"
#include "segment_steps.h"
#include "smoothing.h"

namespace corvan {

namespace {

// The calls that the tolerant mode's engine makes of the extender for a
// batch, in order, for the extender's own stage to replay.
class SeedRecord : public SeedSink {
public:
    SeedRecord() : reaching_(*this, Call::reaching), ending_(*this, Call::ending) {}
    SeedRecord(const SeedRecord&) = delete;
    SeedRecord& operator=(const SeedRecord&) = delete;

    void addMarker(const unsigned char*, int firstStart) override {
        calls_.push_back({Call::marker, firstStart});
    }
    MatchSink& reaching() override { return reaching_; }
    MatchSink& ending() override { return ending_; }
    void finish() override { calls_.push_back({Call::finish, 0}); }
    void abandon() override { calls_.push_back({Call::abandon, 0}); }

    struct Call {
        enum Kind { marker, reaching, ending, finish, abandon } kind;
        int value;  // the first start of a marker, the matches of a report
    };
    // Hands the calls recorded to calls and matches, taking their buffers
    // for the calls to come.
    void swap(std::vector<Call>& calls, std::vector<Match>& matches) {
        calls_.swap(calls);
        matches_.swap(matches);
        calls_.clear();
        matches_.clear();
    }

    // Makes the calls of seeds again; the codes of the batch's n-th marker
    // are codes(n).
    template <class Codes>
    static void replay(const std::vector<Call>& calls, const std::vector<Match>& matches,
                       SeedSink& seeds, Codes codes) {
        const Match* reported = matches.data();
        int marker = 0;
        for (const Call& call : calls) {
            switch (call.kind) {
                case Call::marker: seeds.addMarker(codes(marker++), call.value); break;
                case Call::reaching: seeds.reaching().take(reported, call.value); break;
                case Call::ending: seeds.ending().take(reported, call.value); break;
                case Call::finish: seeds.finish(); break;
                case Call::abandon: seeds.abandon(); break;
            }
            if (call.kind == Call::reaching || call.kind == Call::ending) reported += call.value;
        }
    }

private:
    struct Report : MatchSink {
        Report(SeedRecord& record, Call::Kind kind) : record(record), kind(kind) {}
        void take(const Match* matches, int count) override {
            record.matches_.insert(record.matches_.end(), matches, matches + count);
            record.calls_.push_back({kind, count});
        }
        SeedRecord& record;
        Call::Kind kind;
    };

    std::vector<Call> calls_;
    std::vector<Match> matches_;
    Report reaching_;
    Report ending_;
};

// What the reader hands over: consecutive markers of one chromosome.
struct Batch {
    std::shared_ptr<ChromosomeSites> sites;
    bool startsChromosome = false;
    bool endsChromosome = false;
    // The input failed at the record after the batch's last marker.
    bool stopsBeforeError = false;
    RangeCodes codes;  // as read
    // --robust: the final codes of the markers that the smoother handed on
    // for this batch, M bytes each, and the repairs made at them.
    std::vector<unsigned char> smoothed;
    std::vector<PhaseRepair> repairs;
    // --tolerant: the engine's calls of the extender for these markers.
    std::vector<SeedRecord::Call> seedCalls;
    std::vector<Match> seeds;
};

// The stages after the reader's, each on a worker of its own, and the
// batches in flight per stage: the one it works on and the one after.
constexpr int kStages = 2;
constexpr int kBatchesPerStage = 2;
// Markers in a chromosome's first batch: each batch after holds twice as
// many, up to sitesPerRange, so that the stages start soon and then pass
// on few batches.
constexpr int kFirstBatchMarkers = 16;

using Task = OrderedPipeline::Task;

class StagedSweep : public SiteSink {
public:
    StagedSweep(const SearchSettings& settings, const SegmentOutputs& outputs)
        : settings_(settings),
          batches_(static_cast<std::size_t>(kBatchesPerStage * kStages)),
          sweep_(settings, outputs) {}
    ~StagedSweep() override {
        if (pipeline_) pipeline_->stop();
    }
    StagedSweep(const StagedSweep&) = delete;
    StagedSweep& operator=(const StagedSweep&) = delete;

    void start(const SampleTable& samples) override;
    void startChromosome(const std::shared_ptr<ChromosomeSites>& sites,
                         const RecordInput& record) override {
        batchMarkers_ = std::min(kFirstBatchMarkers, markersPerBatch_);
        open(sites);
        open_.startsChromosome = true;
        addCodes(open_.codes, record);
    }
    void addSite(const RecordInput& record) override {
        if (open_.codes.sites() == batchMarkers_) {
            const std::shared_ptr<ChromosomeSites> sites = open_.sites;
            submit();
            batchMarkers_ = std::min(2 * batchMarkers_, markersPerBatch_);
            open(sites);
        }
        addCodes(open_.codes, record);
    }
    void endChromosome() override {
        open_.endsChromosome = true;
        submit();
    }
    // Between chromosomes no batch is open.
    void stopBeforeError() override {
        if (open_.sites) {
            open_.stopsBeforeError = true;
            submit();
        }
        finish();
    }
    long long lines() const override { return lines_.load(); }

    // Waits until every batch is swept and hands every line to the outputs;
    // throws the first error of a stage.
    void finish() {
        if (!pipeline_) return;  // not started: no samples were read
        pipeline_->finish();
        sweep_.finish();
    }
    long long cutWalks() const { return cutWalks_; }

private:
    void open(const std::shared_ptr<ChromosomeSites>& sites);
    // Waits for room for the open batch; throws the first error of the
    // batches before.
    void submit();
    void smooth(Batch& batch);
    void sweepFinalCodes(Batch& batch);
    void findSeeds(Batch& batch);
    void extendSeeds(Batch& batch);

    const SearchSettings& settings_;
    const SampleTable* samples_ = nullptr;
    int M_ = 0;
    int markersPerBatch_ = 0;
    int batchMarkers_ = 0;  // in the open batch, once it is full
    Batch open_;  // being read
    // By the pipeline's slot; a batch that has left lends its buffers to
    // the next one opened.
    std::vector<Batch> batches_;
    // The smoothing stage's.
    std::unique_ptr<Smoother> smoother_;
    std::vector<unsigned char> smoothingCodes_;
    // The engine and the writer, which the stages after the first take
    // from the one-thread sweep.
    SerialSweep sweep_;
    // --robust, the sweeping stage's: the chromosome's joins, and its copy
    // of the smoother's repairs.
    std::unique_ptr<PieceJoins> joins_;
    std::unique_ptr<PhaseRepairs> repairs_;
    // --tolerant: the engine's stage's search and its record of the seeds,
    // and the extender's stage's extender, with the walks it cut.
    std::unique_ptr<TolerantSegments> seedSearch_;
    SeedRecord seedRecord_;
    int site_ = 0;  // the engine's current marker
    std::vector<unsigned char> seedCodes_;
    std::unique_ptr<SeedExtender> extender_;
    long long cutWalks_ = 0;
    std::vector<unsigned char> extendingCodes_;
    std::atomic<long long> lines_{0};
    std::unique_ptr<OrderedPipeline> pipeline_;
};

// The stages, each on a worker of its own and taking the batches in order:
// for --robust the smoother, then the engine with the joiner; for
// --tolerant the engine, then the extender.
void StagedSweep::start(const SampleTable& samples) {
    samples_ = &samples;
    M_ = samples.haplotypes();
    markersPerBatch_ = sitesPerRange(M_, settings_.rangeSites);
    sweep_.start(samples);
    for (std::vector<unsigned char>* codes : {&smoothingCodes_, &seedCodes_, &extendingCodes_}) {
        codes->resize(static_cast<std::size_t>(M_));
    }
    if (settings_.robust && smooths(settings_.robustness.smoothing)) {
        repairs_.reset(new PhaseRepairs(M_, diploidSamples(samples)));
    }
    using Stage = void (StagedSweep::*)(Batch&);
    const Stage first = settings_.robust ? &StagedSweep::smooth : &StagedSweep::findSeeds;
    const Stage second = settings_.robust ? &StagedSweep::sweepFinalCodes : &StagedSweep::extendSeeds;
    OrderedPipeline::Shape shape;
    shape.threadName = "corvan-sweep";
    shape.workers = kStages;
    shape.slots = static_cast<int>(batches_.size());
    shape.steps.push_back({OrderedPipeline::Order::inOrder, [this, first](const Task& task) {
                               (this->*first)(batches_[static_cast<std::size_t>(task.slot)]);
                           }});
    // The second stage writes the lines.
    shape.steps.push_back({OrderedPipeline::Order::inOrder, [this, second](const Task& task) {
                               (this->*second)(batches_[static_cast<std::size_t>(task.slot)]);
                               lines_.store(sweep_.lines());
                           }});
    pipeline_.reset(new OrderedPipeline(std::move(shape)));
}

void StagedSweep::open(const std::shared_ptr<ChromosomeSites>& sites) {
    open_.sites = sites;
    open_.startsChromosome = false;
    open_.endsChromosome = false;
    open_.stopsBeforeError = false;
    open_.codes.reset(M_);
    open_.codes.reserve(markersPerBatch_);
}

void StagedSweep::submit() {
    const int slot = pipeline_->claim();
    std::swap(batches_[static_cast<std::size_t>(slot)], open_);
    open_.sites.reset();
    pipeline_->submit();
}

// Each chromosome has a smoother of its own, as on one thread; it hands on
// each marker `context` markers later, and the last ones at the end.
void StagedSweep::smooth(Batch& batch) {
    if (batch.startsChromosome) {
        smoother_.reset();
        smoother_ = smootherOf(settings_.robustness.smoothing, *samples_);
        if (smoother_) smoother_->begin();
    }
    batch.smoothed.clear();
    batch.repairs.clear();
    const auto keep = [&](const unsigned char* codes) {
        batch.smoothed.insert(batch.smoothed.end(), codes, codes + M_);
    };
    for (int i = 0; i < batch.codes.sites(); ++i) {
        const unsigned char* codes = batch.codes.bytesOf(i, smoothingCodes_.data());
        if (!smoother_) {
            keep(codes);
        } else if ((codes = smoother_->push(codes))) {
            keep(codes);
            const std::vector<PhaseRepair>& repaired = smoother_->repairedAtLast();
            batch.repairs.insert(batch.repairs.end(), repaired.begin(), repaired.end());
        }
    }
    if (batch.endsChromosome && smoother_) {
        while (const unsigned char* codes = smoother_->drain()) keep(codes);
    }
}

// The tolerant mode's engine, marker by marker as on one thread; its
// calls of the extender go with the batch.
void StagedSweep::findSeeds(Batch& batch) {
    for (int i = 0; i < batch.codes.sites(); ++i) {
        const unsigned char* codes = batch.codes.bytesOf(i, seedCodes_.data());
        if (i == 0 && batch.startsChromosome) {
            seedSearch_.reset();
            seedSearch_.reset(new TolerantSegments(settings_, *batch.sites, sweep_.engine(), seedRecord_));
            seedSearch_->begin(codes);
            site_ = 0;
        } else {
            seedSearch_->site(site_++, codes);
        }
    }
    if (batch.endsChromosome) seedSearch_->last(site_);
    if (batch.stopsBeforeError) seedSearch_->abandon();
    if (batch.endsChromosome || batch.stopsBeforeError) seedSearch_.reset();
    seedRecord_.swap(batch.seedCalls, batch.seeds);
}

// The extender, each chromosome's its own as on one thread, given the
// engine's calls again.
void StagedSweep::extendSeeds(Batch& batch) {
    if (batch.startsChromosome) {
        extender_.reset();
        extender_.reset(new SeedExtender(settings_.tolerance, *batch.sites, M_, sweep_.writer()));
        sweep_.writer().startChromosome(*batch.sites);
    }
    SeedRecord::replay(batch.seedCalls, batch.seeds, *extender_, [&](int i) {
        return batch.codes.bytesOf(i, extendingCodes_.data());
    });
    if (batch.endsChromosome) cutWalks_ += extender_->cutWalks();
    if (batch.endsChromosome || batch.stopsBeforeError) extender_.reset();
}

// The robust mode's engine and joiner, on the final codes; the repairs of
// the batch's markers are known before their segments are written. Open
// segments at an error might still have grown: they are left out.
void StagedSweep::sweepFinalCodes(Batch& batch) {
    if (batch.startsChromosome) {
        joins_.reset();
        if (repairs_) repairs_->clear();
        sweep_.writer().startChromosome(*batch.sites);
        joins_.reset(new PieceJoins(settings_, *batch.sites, sweep_.writer(), sweep_.engine(),
                                    repairs_.get()));
    }
    if (repairs_) {
        for (const PhaseRepair& repair : batch.repairs) repairs_->add(repair);
    }
    const std::size_t M = static_cast<std::size_t>(M_);
    for (std::size_t at = 0; at < batch.smoothed.size(); at += M) {
        joins_->sweep(batch.smoothed.data() + at);
    }
    if (batch.endsChromosome) joins_->finish();
    if (batch.endsChromosome || batch.stopsBeforeError) joins_.reset();
}

}  // namespace

void findSegmentsStaged(RecordInput& input, const SearchSettings& settings,
                        const SegmentOutputs& outputs, Progress& progress, SearchSummary& summary) {
    StagedSweep sweep(settings, outputs);
    readSites(input, settings, sweep, progress, summary);
    sweep.finish();
    warnOfCutWalks(sweep.cutWalks(), summary);
}

}  // namespace corvan
