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
#include "segment_search.h"
#include "smoothing.h"

namespace corvan {

namespace {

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
};

// Batches in flight per stage: the one it works on and the one after.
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
          stages_(settings.robust ? 2 : 1),
          batches_(static_cast<std::size_t>(kBatchesPerStage * stages_)),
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
    long long cutWalks() const { return sweep_.cutWalks(); }

private:
    void open(const std::shared_ptr<ChromosomeSites>& sites);
    // Waits for room for the open batch; throws the first error of the
    // batches before.
    void submit();
    void smooth(Batch& batch);
    void sweepBatch(Batch& batch);
    void sweepMarkers(Batch& batch);
    void sweepFinalCodes(Batch& batch);

    const SearchSettings& settings_;
    const int stages_;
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
    // The sweeping stage's: the one-thread sweep, and for --robust the
    // chromosome's joins and its copy of the smoother's repairs.
    SerialSweep sweep_;
    std::unique_ptr<PieceJoins> joins_;
    std::unique_ptr<PhaseRepairs> repairs_;
    std::vector<unsigned char> sweepingCodes_;
    std::atomic<long long> lines_{0};
    std::unique_ptr<OrderedPipeline> pipeline_;
};

// The stages, each on a worker of its own and taking the batches in order:
// for --robust the smoother, then the sweep.
void StagedSweep::start(const SampleTable& samples) {
    samples_ = &samples;
    M_ = samples.haplotypes();
    markersPerBatch_ = sitesPerRange(M_, settings_.rangeSites);
    sweep_.start(samples);
    smoothingCodes_.resize(static_cast<std::size_t>(M_));
    sweepingCodes_.resize(static_cast<std::size_t>(M_));
    if (settings_.robust && smooths(settings_.robustness.smoothing)) {
        repairs_.reset(new PhaseRepairs(M_, diploidSamples(samples)));
    }
    OrderedPipeline::Shape shape;
    shape.threadName = "corvan-sweep";
    shape.workers = stages_;
    shape.slots = static_cast<int>(batches_.size());
    if (settings_.robust) {
        shape.steps.push_back({OrderedPipeline::Order::inOrder, [this](const Task& task) {
                                   smooth(batches_[static_cast<std::size_t>(task.slot)]);
                               }});
    }
    shape.steps.push_back({OrderedPipeline::Order::inOrder, [this](const Task& task) {
                               sweepBatch(batches_[static_cast<std::size_t>(task.slot)]);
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

void StagedSweep::sweepBatch(Batch& batch) {
    if (settings_.robust) {
        sweepFinalCodes(batch);
    } else {
        sweepMarkers(batch);
    }
    lines_.store(sweep_.lines());
}

// The tolerant mode: the one-thread sweep, marker by marker.
void StagedSweep::sweepMarkers(Batch& batch) {
    for (int i = 0; i < batch.codes.sites(); ++i) {
        const unsigned char* codes = batch.codes.bytesOf(i, sweepingCodes_.data());
        if (i == 0 && batch.startsChromosome) {
            sweep_.startChromosome(batch.sites, codes);
        } else {
            sweep_.addSite(codes);
        }
    }
    if (batch.endsChromosome) sweep_.endChromosome();
    if (batch.stopsBeforeError) sweep_.abandon();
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
