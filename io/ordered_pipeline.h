// The one primitive of the program's threads, in the shape of kt_pipeline
// and of hts_tpool's ordered queues: items numbered in input order pass
// through a fixed list of steps on a pool of workers and come out in input
// order. Every threaded stage is a use of it (the BGZF writer, the VCF text
// blocks, the threaded sweep and the staged one), so that the locking lives
// here; so does the one pool of spare buffers (SparePool).
//
// The items sit in a ring of slots that the user keeps (item n in slot
// n % slots). An item comes in from the producer (claim, then submit), or
// the workers read it themselves with the pipeline's read function, one
// at a time in input order, into a free slot. Each step is of one of three
// orders:
//   any          on any worker, for several items at once;
//   inOrder      for one item at a time in input order: the worker that
//                finds an item's turn come runs it, so that no worker waits
//                for a turn;
//   heldInOrder  in input order too, on the worker that ran the item's step
//                before, which waits for the turn and so keeps whatever it
//                holds for the item (never the first step).
// An ordered step may pass the turn on before it ends (passTurn).
// A worker that ends an ordered step goes on with the next item's, when it
// may (the turns are what the others wait for); else with the same item's
// next step (its data is in this worker's cache); else with the oldest
// item's step that may run; else it reads the next item; else it runs a job
// posted on the side.
//
// An item leaves after its last step, or, with a consumer, when the
// consumer has taken it (take). A step may also hand the consumer parts of
// its item's result as it goes (emitPart), which the consumer takes in
// order before the item itself.
//
// First error wins, in input order: a step that throws fails its item, the
// items after it are dropped, those before it go on. The consumer takes
// every item before the failed one and then gets its error; the producer
// gets it (from claim and finish) once every item before it has left. What
// comes out up to an error is so what one thread would make.
#ifndef CORVAN_ORDERED_PIPELINE_H
#define CORVAN_ORDERED_PIPELINE_H

#include <climits>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvan {

class OrderedPipeline {
public:
    // What a step runs on: the item's slot and number, the step, the
    // worker (0 to workers - 1; 0 also for the producer's own thread), and
    // the pipeline, whose step functions (passTurn, emitPart...) it takes.
    struct Task {
        int slot;
        long long number;
        int step;
        int worker;
        OrderedPipeline* pipeline;
    };
    enum class Order { any, inOrder, heldInOrder };
    struct Step {
        Order order;
        std::function<void(const Task&)> run;
    };
    struct Shape {
        const char* threadName = "corvan";  // at most 15 characters
        // Without workers, submit() runs the item's steps itself.
        int workers = 0;
        int slots = 1;
        std::vector<Step> steps;
        // When given, the workers read the items with it (its task's step
        // is -1): false after the last one.
        std::function<bool(const Task&)> read;
        bool consumed = false;  // items leave through take()
        // Parts waiting for the consumer, per item (with workers: a step
        // waits for room while the consumer takes).
        int partsPerItem = 0;
    };

    // Starts the workers; throws ThreadsUnavailable (with none left
    // running) when the system refuses one.
    explicit OrderedPipeline(Shape shape);
    // Stops, dropping what is in flight.
    ~OrderedPipeline();
    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;

    // The producer's side (one thread). claim: a free slot for the next
    // item, waiting for one; rethrows the first error, or throws Cancelled
    // once stopped. submit: the item claimed goes in (without workers,
    // through its steps, rethrowing its error). finish: there are no more;
    // waits until every item has left, stops the workers, and rethrows the
    // first error.
    int claim();
    void submit();
    void finish();

    // Within a step. passTurn: an ordered step lets the next item have its
    // turn now. aheadOfInput: the item before this one is through all its
    // steps and no item after it waits for a worker.
    void passTurn(const Task& task);
    bool aheadOfInput(const Task& task) const;
    // A part of the task's item's result for the consumer: fill(place)
    // writes it into place (0 to partsPerItem - 1) of the item's parts,
    // once the item has room for one. Throws Cancelled when the item has
    // been dropped.
    template <class Fill>
    void emitPart(const Task& task, Fill fill) {
        const int place = partPlace(task);
        fill(place);
        addPart(task);
    }
    struct Cancelled {};
    // A job for an idle worker, after any item's step; it must not throw.
    void post(std::function<void()> job);
    // No item is read after those read already.
    void endInput();

    // The consumer's side (one thread). take: the next part of the oldest
    // item, or the item once its steps are done and its parts taken; what
    // take returned before is handed back first. Rethrows the first error
    // when it is the oldest item's. fail: the consumer could not deal with
    // what it took, which fails that item.
    struct Taken {
        enum class Kind { part, item, end } kind;
        int slot;
        int place;  // of a part
    };
    Taken take();
    void fail(std::exception_ptr error);

    // Drops the items in flight and joins the workers (a step that runs
    // is let end). Not from a worker.
    void stop();

private:
    struct Slot;
    struct Worker;
    struct Work {
        enum class Kind { none, step, read, job } kind = Kind::none;
        int slot = 0;
    };

    void work(int worker);
    Work findWork() const;
    Work continuation(const Task& done) const;
    bool mayRun(const Slot& slot, long long number) const;
    void runStep(std::unique_lock<std::mutex>& lock, const Task& task);
    void runRead(std::unique_lock<std::mutex>& lock, const Task& task);
    void runJob(std::unique_lock<std::mutex>& lock);
    bool waitTurn(std::unique_lock<std::mutex>& lock, const Task& task);
    void enter(Slot& slot);
    void finishItem(Slot& slot);
    void endStep(const Task& task);
    void passTurnLocked(const Task& task);
    void leave(Slot& slot);
    void failItem(long long number, std::exception_ptr error);
    void wakeIfWork();
    void waitIdle(std::unique_lock<std::mutex>& lock, int worker);
    void runInline(std::unique_lock<std::mutex>& lock, int slot);
    void handBack();
    bool dropped(long long number) const { return stop_ || number >= failedAt_; }
    bool settled() const { return lowest_ >= failedAt_; }
    int slotOf(long long number) const;
    int partPlace(const Task& task);
    void addPart(const Task& task);

    const Shape shape_;
    mutable std::mutex mutex_;
    std::condition_variable room_;   // the producer: a free slot, or an error
    std::condition_variable ready_;  // the consumer: a part or an item
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<int> idle_;        // workers waiting for work
    std::vector<long long> turn_;  // by step: the item whose turn it is
    std::deque<std::function<void()>> jobs_;
    long long entered_ = 0;  // items submitted or read
    long long lowest_ = 0;   // the oldest item that has not left
    long long taken_ = 0;    // the item the consumer is at
    Taken::Kind holding_ = Taken::Kind::end;  // what the consumer took
    bool claimed_ = false;
    bool reading_ = false;
    bool inputEnded_ = false;
    bool stop_ = false;
    long long failedAt_ = LLONG_MAX;  // the earliest failed item
    std::exception_ptr error_;        // its error
    std::vector<std::thread> threads_;
};

// Spare buffers or working storage for the threads to share: what one
// step has finished with, for the next to take instead of allocating (and
// mapping) fresh memory. Idle workers may make spares ahead of need.
template <class T>
class SparePool {
public:
    // Room for room spares, so that giving one back never allocates.
    void reserve(std::size_t room) {
        std::lock_guard<std::mutex> lock(mutex_);
        spares_.reserve(room);
    }

    // A spare into item, when there is one.
    bool take(T& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.empty()) return false;
        item = std::move(spares_.back());
        spares_.pop_back();
        return true;
    }
    void give(T item) {
        std::lock_guard<std::mutex> lock(mutex_);
        spares_.push_back(std::move(item));
    }
    // Whether one more spare should be made ahead: fewer than ahead are
    // spare or being made, and making one has not failed. If so it counts
    // as being made until made() or failed().
    bool startMaking(std::size_t ahead) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (makingFailed_ || spares_.size() + making_ >= ahead) return false;
        ++making_;
        return true;
    }
    void made(T item) {
        std::lock_guard<std::mutex> lock(mutex_);
        --making_;
        spares_.push_back(std::move(item));
    }
    // No more are made ahead: the takers make their own.
    void failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        --making_;
        makingFailed_ = true;
    }

private:
    std::mutex mutex_;
    std::vector<T> spares_;
    std::size_t making_ = 0;
    bool makingFailed_ = false;
};

// Working storage lent from a pool of them for one step: a spare, or one
// made when there is none; given back after.
template <class T>
class Lent {
public:
    template <class Make>
    Lent(SparePool<std::unique_ptr<T>>& pool, Make make) : pool_(pool) {
        if (!pool.take(item_)) item_ = make();
    }
    ~Lent() { pool_.give(std::move(item_)); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;

    T* operator->() const { return item_.get(); }

private:
    SparePool<std::unique_ptr<T>>& pool_;
    std::unique_ptr<T> item_;
};

}  // namespace corvan

#endif
