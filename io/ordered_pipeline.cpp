/*
 * Passes numbered items through a list of steps on worker threads, each item held in one slot of a
 * fixed ring until it leaves. Items enter from the caller, by claim and then submit, or from a
 * read callback that workers run one at a time. They go out through take in input order, or leave
 * by themselves after the last step when nothing consumes them. One mutex guards slots, turns and
 * counters, and is released while a read, step or job runs. The earliest failure is kept and
 * rethrown to the caller.
 */
#include "ordered_pipeline.h"

#include <pthread.h>

#include <algorithm>

#include "thread_start.h"

namespace corvan {

// A slot goes from free to claimed in fill, to inFlight in enter, to done in finishItem, and back
// to free in leave.
struct OrderedPipeline::Slot {
    enum class State { free, claimed, inFlight, done };
    State state = State::free;
    long long number = -1;  // of the item in it
    int next = 0;           // its next step
    bool running = false;   // a worker has its next step (or waits for the turn)
    bool passed = false;    // the ordered step that runs has passed the turn on
    int holder = -1;        // the worker that waits for its held step's turn
    int partWaiter = -1;    // the worker that waits for room for a part
    // Both counters only grow while the item is in the slot; their difference is the number of
    // places in use.
    long long partsAdded = 0;
    long long partsTaken = 0;

    void fill(long long n) {
        state = State::claimed;
        number = n;
        next = 0;
        running = passed = false;
        partsAdded = partsTaken = 0;
    }
};

// Each worker sleeps on a condition of its own, so that a wake-up goes to
// the one worker that can use it: a worker woken for nothing only sleeps
// again, and a wake-up is dear on a virtual machine.
struct OrderedPipeline::Worker {
    // One condition serves three waits: for work, for a held step's turn, and for room for a part.
    std::condition_variable wake;
    // Ends the idle wait only. A notify meant for the other two waits leaves it false, so an idle
    // worker goes back to sleep.
    bool woken = false;
};

OrderedPipeline::OrderedPipeline(Shape shape)
    : shape_(std::move(shape)),
      slots_(static_cast<std::size_t>(std::max(shape_.slots, 1))),
      turn_(shape_.steps.size(), 0) {
    // Every Worker exists before the first thread starts, because the threads index this vector
    // without expecting it to grow.
    for (int w = 0; w < shape_.workers; ++w) workers_.emplace_back(new Worker);
    idle_.reserve(workers_.size());
    try {
        for (int w = 0; w < shape_.workers; ++w) startThread(threads_, &OrderedPipeline::work, this, w);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the threads already started
        // are joined here.
        stop();
        throw;
    }
}

OrderedPipeline::~OrderedPipeline() { stop(); }

// With 4 slots, items 2, 6 and 10 all map to slot 2; the slot's number tells which of them is in
// it.
int OrderedPipeline::slotOf(long long number) const {
    return static_cast<int>(number % static_cast<long long>(slots_.size()));
}

void OrderedPipeline::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        room_.notify_all();
        ready_.notify_all();
        for (const std::unique_ptr<Worker>& worker : workers_) worker->wake.notify_all();
    }
    // Joined after the lock is released, since a worker needs the mutex to see stop_ and return. A
    // second call finds no threads left.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void OrderedPipeline::work(int worker) {
    pthread_setname_np(pthread_self(), shape_.threadName);
    std::unique_lock<std::mutex> lock(mutex_);
    Work next;
    while (!stop_) {
        if (next.kind == Work::Kind::none) next = findWork();
        if (next.kind == Work::Kind::none) {
            waitIdle(lock, worker);
            continue;
        }
        const Work work = next;
        // Cleared so that after a job, which has no continuation, the loop asks findWork again.
        next = Work();
        if (work.kind == Work::Kind::job) {
            runJob(lock);
            continue;
        }
        if (work.kind == Work::Kind::read) {
            // Step -1 stands for the read, which makes step 0 the next step in continuation.
            const Task task{slotOf(entered_), entered_, -1, worker, this};
            // The slot is claimed and reading_ set before anyone is woken; otherwise the woken
            // worker could find the same read.
            slots_[static_cast<std::size_t>(task.slot)].fill(task.number);
            reading_ = true;
            wakeIfWork();
            runRead(lock, task);
            next = continuation(task);
        } else {
            Slot& slot = slots_[static_cast<std::size_t>(work.slot)];
            const Task task{work.slot, slot.number, slot.next, worker, this};
            slot.running = true;
            wakeIfWork();
            runStep(lock, task);
            next = continuation(task);
        }
    }
}

// The oldest item's step that may run, else a read, else a side job.
OrderedPipeline::Work OrderedPipeline::findWork() const {
    Work work;
    // Oldest first, so that the items holding back lowest_ finish and their slots come free.
    for (long long n = lowest_; n < entered_; ++n) {
        if (mayRun(slots_[static_cast<std::size_t>(slotOf(n))], n)) {
            work.kind = Work::Kind::step;
            work.slot = slotOf(n);
            return work;
        }
    }
    // The next item's slot must be free, which stops reading when the ring is full: with 4 slots
    // and item 3 still in, item 7 has to wait for slot 3.
    if (shape_.read && !reading_ && !inputEnded_ && !stop_ && failedAt_ == LLONG_MAX &&
        slots_[static_cast<std::size_t>(slotOf(entered_))].state == Slot::State::free) {
        work.kind = Work::Kind::read;
    } else if (!jobs_.empty()) {
        work.kind = Work::Kind::job;
    }
    return work;
}

// What a worker does after the task: a held step of the same item; the
// next item's turn of an ordered step; the same item's next step; or
// whatever findWork finds.
OrderedPipeline::Work OrderedPipeline::continuation(const Task& done) const {
    Work work;
    work.kind = Work::Kind::step;
    const Slot& slot = slots_[static_cast<std::size_t>(done.slot)];
    const std::size_t nextStep = static_cast<std::size_t>(done.step + 1);
    const bool ours = slot.number == done.number && slot.state == Slot::State::inFlight &&
                      !dropped(done.number);
    // Taken even if the turn has not come, since mayRun refuses held steps to every worker;
    // runStep then waits for the turn.
    if (ours && nextStep < shape_.steps.size() &&
        shape_.steps[nextStep].order == Order::heldInOrder) {
        work.slot = done.slot;
        return work;
    }
    if (done.step >= 0 && shape_.steps[static_cast<std::size_t>(done.step)].order == Order::inOrder &&
        done.number + 1 < entered_) {
        // The turn has just been passed on, so a worker that ended step 1 of item 5 can go
        // straight to step 1 of item 6.
        const Slot& after = slots_[static_cast<std::size_t>(slotOf(done.number + 1))];
        if (after.next == done.step && mayRun(after, done.number + 1)) {
            work.slot = slotOf(done.number + 1);
            return work;
        }
    }
    if (ours && mayRun(slot, done.number)) {
        work.slot = done.slot;
        return work;
    }
    return findWork();
}

// Whether a worker may take item number's next step now. A held step is
// only ever run by the worker that holds it.
bool OrderedPipeline::mayRun(const Slot& slot, long long number) const {
    if (slot.number != number || slot.state != Slot::State::inFlight || slot.running ||
        dropped(number)) {
        return false;
    }
    switch (shape_.steps[static_cast<std::size_t>(slot.next)].order) {
        case Order::any: return true;
        case Order::inOrder: return turn_[static_cast<std::size_t>(slot.next)] == number;
        case Order::heldInOrder: return false;
    }
    return false;
}

void OrderedPipeline::runStep(std::unique_lock<std::mutex>& lock, const Task& task) {
    Slot& slot = slots_[static_cast<std::size_t>(task.slot)];
    slot.running = true;
    slot.passed = false;
    const Step& step = shape_.steps[static_cast<std::size_t>(task.step)];
    // A dropped item returns without endStep, so neither its next step nor the turn moves.
    if (step.order == Order::heldInOrder && !waitTurn(lock, task)) {
        slot.running = false;
        return;
    }
    lock.unlock();
    std::exception_ptr error;
    try {
        step.run(task);
    } catch (const Cancelled&) {
        // Dropped while it ran: nothing of it is wanted.
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    slot.running = false;
    // The failure is recorded first, so that endStep's test for dropped items already takes it
    // into account.
    if (error) failItem(task.number, error);
    endStep(task);
}

// The read's item comes in as the next one, whatever happened: a failed
// read fails it, and ends the input there.
void OrderedPipeline::runRead(std::unique_lock<std::mutex>& lock, const Task& task) {
    lock.unlock();
    bool more = false;
    std::exception_ptr error;
    try {
        more = shape_.read(task);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    // A read that returns false still brings in its item; it only means that no further read
    // follows.
    enter(slots_[static_cast<std::size_t>(task.slot)]);
    if (!more) {
        inputEnded_ = true;
        ready_.notify_one();
    }
    if (error) failItem(task.number, error);
}

void OrderedPipeline::runJob(std::unique_lock<std::mutex>& lock) {
    // The queue is not empty here: findWork saw a job, and the lock has been held since.
    const std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    wakeIfWork();
    lock.unlock();
    job();
    lock.lock();
}

// For a held step: waits until it is the item's turn; false when the item
// has been dropped meanwhile.
bool OrderedPipeline::waitTurn(std::unique_lock<std::mutex>& lock, const Task& task) {
    Slot& slot = slots_[static_cast<std::size_t>(task.slot)];
    const std::size_t step = static_cast<std::size_t>(task.step);
    // Item 7 waits until turn_ is 7, which item 6 sets on passing its turn. The test is repeated
    // after each wake-up because the condition is shared with other waits.
    while (!dropped(task.number) && turn_[step] != task.number) {
        slot.holder = task.worker;
        workers_[static_cast<std::size_t>(task.worker)]->wake.wait(lock);
    }
    slot.holder = -1;
    return !dropped(task.number);
}

// The claimed slot's item is in: the next in input order.
void OrderedPipeline::enter(Slot& slot) {
    ++entered_;
    slot.state = Slot::State::inFlight;
    // Without steps the item is finished at once; mayRun would otherwise look up a step that does
    // not exist.
    if (shape_.steps.empty()) finishItem(slot);
}

void OrderedPipeline::finishItem(Slot& slot) {
    slot.state = Slot::State::done;
    if (!shape_.consumed) {
        leave(slot);
    } else if (slot.number == taken_) {
        ready_.notify_one();
    }
}

void OrderedPipeline::endStep(const Task& task) {
    if (dropped(task.number)) return;
    Slot& slot = slots_[static_cast<std::size_t>(task.slot)];
    // Does nothing more if the step has already called passTurn itself.
    if (shape_.steps[static_cast<std::size_t>(task.step)].order != Order::any) passTurnLocked(task);
    if (static_cast<std::size_t>(++slot.next) == shape_.steps.size()) finishItem(slot);
}

// For an ordered step to call while it still runs, so that the next item can start that step
// early. It takes the mutex, which runStep has released.
void OrderedPipeline::passTurn(const Task& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    passTurnLocked(task);
    wakeIfWork();
}

void OrderedPipeline::passTurnLocked(const Task& task) {
    Slot& slot = slots_[static_cast<std::size_t>(task.slot)];
    // A second pass could set the turn back: if item 5 passed early and the turn has since reached
    // 9, it would return to 6.
    if (slot.passed) return;
    slot.passed = true;
    turn_[static_cast<std::size_t>(task.step)] = task.number + 1;
    // The next item is not in yet; it will find its turn waiting in turn_.
    if (task.number + 1 >= entered_) return;
    const Slot& after = slots_[static_cast<std::size_t>(slotOf(task.number + 1))];
    if (after.number == task.number + 1 && after.holder >= 0) {
        workers_[static_cast<std::size_t>(after.holder)]->wake.notify_one();
    }
}

void OrderedPipeline::leave(Slot& slot) {
    slot.state = Slot::State::free;
    // Unconsumed items may leave out of order. If item 4 leaves before item 3, lowest_ stays at 3
    // and then moves to 5, so entered_ - lowest_ never exceeds the number of slots.
    while (lowest_ < entered_ && slots_[static_cast<std::size_t>(slotOf(lowest_))].state == Slot::State::free) {
        ++lowest_;
    }
    room_.notify_one();
}

// The earliest failure wins; everything after it is dropped.
void OrderedPipeline::failItem(long long number, std::exception_ptr error) {
    // A failure of item 5 replaces an earlier-reported one of item 7, but not the other way round.
    if (number >= failedAt_) return;
    failedAt_ = number;
    error_ = error;
    room_.notify_one();
    ready_.notify_one();
    // Workers waiting for a turn or for room must look again whether their item is dropped.
    for (const std::unique_ptr<Worker>& worker : workers_) worker->wake.notify_one();
}

// Wakes one idle worker when there is work for it; each worker woken that
// takes work wakes the next, as long as there is more.
void OrderedPipeline::wakeIfWork() {
    if (idle_.empty() || findWork().kind == Work::Kind::none) return;
    Worker& worker = *workers_[static_cast<std::size_t>(idle_.back())];
    // Taken off the list here, not by the worker on waking, so that another call before it runs
    // picks a different worker.
    idle_.pop_back();
    worker.woken = true;
    worker.wake.notify_one();
}

void OrderedPipeline::waitIdle(std::unique_lock<std::mutex>& lock, int worker) {
    Worker& me = *workers_[static_cast<std::size_t>(worker)];
    me.woken = false;
    idle_.push_back(worker);
    me.wake.wait(lock, [&]() { return me.woken || stop_; });
}

int OrderedPipeline::claim() {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[static_cast<std::size_t>(slotOf(entered_))];
    // A repeated claim without a submit returns the same slot and does not refill it.
    if (!claimed_) {
        room_.wait(lock, [&]() {
            return stop_ || failedAt_ != LLONG_MAX || slot.state == Slot::State::free;
        });
    }
    if (failedAt_ != LLONG_MAX) {
        room_.wait(lock, [&]() { return stop_ || settled(); });
        std::rethrow_exception(error_);
    }
    if (stop_) throw Cancelled{};
    if (!claimed_) slot.fill(entered_);
    claimed_ = true;
    return slotOf(entered_);
}

// Must follow a claim, whose slot it enters. Without workers, the item's steps run on the calling
// thread before this returns.
void OrderedPipeline::submit() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int slot = slotOf(entered_);
    enter(slots_[static_cast<std::size_t>(slot)]);
    claimed_ = false;
    if (workers_.empty()) {
        runInline(lock, slot);
        if (failedAt_ != LLONG_MAX && settled()) std::rethrow_exception(error_);
    } else {
        wakeIfWork();
    }
}

// Without workers: the item's steps, one after another, here.
void OrderedPipeline::runInline(std::unique_lock<std::mutex>& lock, int slot) {
    Slot& item = slots_[static_cast<std::size_t>(slot)];
    const long long number = item.number;
    while (item.number == number && item.state == Slot::State::inFlight && !dropped(number)) {
        runStep(lock, Task{slot, number, item.next, 0, this});
    }
}

void OrderedPipeline::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        inputEnded_ = true;
        ready_.notify_one();
        // An item counts as gone only once it has left its slot, so with a consumer, take must
        // have handed back the last one.
        room_.wait(lock, [&]() {
            return stop_ || lowest_ == entered_ || (failedAt_ != LLONG_MAX && settled());
        });
    }
    stop();
    if (error_) std::rethrow_exception(error_);
}

// True when the item before is done or below lowest_, and no later item that has entered still
// waits for a worker to start its first step.
bool OrderedPipeline::aheadOfInput(const Task& task) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const long long before = task.number - 1;
    if (before >= lowest_ && slots_[static_cast<std::size_t>(slotOf(before))].state != Slot::State::done) {
        return false;
    }
    for (long long n = task.number + 1; n < entered_; ++n) {
        const Slot& slot = slots_[static_cast<std::size_t>(slotOf(n))];
        if (slot.state == Slot::State::inFlight && slot.next == 0 && !slot.running) return false;
    }
    return true;
}

// Gives the place for the item's next part, waiting while all are in use. With 4 places, 9 parts
// added and 6 taken, it is 9 % 4 = 1. Nothing is reserved: until addPart is called, another call
// gives the same place.
int OrderedPipeline::partPlace(const Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[static_cast<std::size_t>(task.slot)];
    const long long room = shape_.partsPerItem;
    while (!dropped(task.number) && slot.partsAdded - slot.partsTaken >= room) {
        slot.partWaiter = task.worker;
        workers_[static_cast<std::size_t>(task.worker)]->wake.wait(lock);
    }
    slot.partWaiter = -1;
    if (dropped(task.number)) throw Cancelled{};
    return static_cast<int>(slot.partsAdded % room);
}

// To be called once the part is written, since the consumer may be given it from then on.
void OrderedPipeline::addPart(const Task& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++slots_[static_cast<std::size_t>(task.slot)].partsAdded;
    if (task.number == taken_) ready_.notify_one();
}

void OrderedPipeline::post(std::function<void()> job) {
    if (workers_.empty()) {
        job();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    wakeIfWork();
}

// Items already entered, and one whose read is still running, are still handed out before take
// reports the end.
void OrderedPipeline::endInput() {
    std::lock_guard<std::mutex> lock(mutex_);
    inputEnded_ = true;
    ready_.notify_one();
}

// What it returns stays with the consumer until the next call, which hands it back. An item's
// parts come before the item itself, and may come while its steps still run.
OrderedPipeline::Taken OrderedPipeline::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    handBack();
    for (;;) {
        // Items before the failed one are still handed out: after a failure at item 5, items 3 and
        // 4 come first.
        if (taken_ >= failedAt_) std::rethrow_exception(error_);
        if (stop_) return Taken{Taken::Kind::end, 0, 0};
        if (taken_ < entered_) {
            const int at = slotOf(taken_);
            const Slot& slot = slots_[static_cast<std::size_t>(at)];
            if (slot.partsTaken < slot.partsAdded) {
                holding_ = Taken::Kind::part;
                return Taken{holding_, at, static_cast<int>(slot.partsTaken % shape_.partsPerItem)};
            }
            if (slot.state == Slot::State::done) {
                holding_ = Taken::Kind::item;
                return Taken{holding_, at, 0};
            }
        } else if (inputEnded_ && !reading_) {
            return Taken{Taken::Kind::end, 0, 0};
        }
        ready_.wait(lock);
    }
}

// What the consumer took last goes back: a part's place has room again,
// an item leaves.
void OrderedPipeline::handBack() {
    Slot& slot = slots_[static_cast<std::size_t>(slotOf(taken_))];
    if (holding_ == Taken::Kind::part) {
        // Counted on return rather than in take, so that the step cannot reuse the place while the
        // consumer reads it.
        ++slot.partsTaken;
        if (slot.partWaiter >= 0) workers_[static_cast<std::size_t>(slot.partWaiter)]->wake.notify_one();
    } else if (holding_ == Taken::Kind::item) {
        leave(slot);
        ++taken_;
        // The freed slot may be the one the next read was waiting for.
        wakeIfWork();
    }
    holding_ = Taken::Kind::end;
}

void OrderedPipeline::fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is handed back after this. The failure counts against the item at taken_, so the
    // next take rethrows it, or an earlier one already recorded.
    holding_ = Taken::Kind::end;
    failItem(taken_, error);
}

}  // namespace corvan
