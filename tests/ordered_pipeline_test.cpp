// The ordered pipeline on no worker, one and many: items of random cost
// through steps of every order come out in input order, ordered steps run
// one item at a time in that order, parts come before their item, the
// earliest failure in input order is the one reported whatever fails
// first in time, and stopping midway neither hangs nor runs a step after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ordered_pipeline.h"

namespace {

using corvan::OrderedPipeline;
using Order = OrderedPipeline::Order;

// A pause of up to 200 microseconds, drawn from the item and the step, so
// that items finish their steps out of order.
void pause(long long number, int step) {
    std::mt19937 rng(static_cast<unsigned>(number * 7 + step));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
}

struct Outcome {
    std::vector<long long> taken;    // the items the consumer took, by number
    std::vector<long long> ordered;  // the items through the ordered steps, by step
    std::string consumerError;
    std::string producerError;
};

// Items 0 to count - 1 through steps of the given orders. Those whose
// numbers are in failAt fail at the first step, the later ones sooner.
Outcome runItems(int workers, const std::vector<Order>& orders, int count,
             const std::vector<long long>& failAt, bool consumed) {
    const int slots = std::max(1, 2 * workers);
    std::vector<long long> numbers(static_cast<std::size_t>(slots));
    std::vector<std::vector<long long>> ordered(orders.size());
    std::vector<std::atomic<int>> running(orders.size());
    Outcome run;
    auto fails = [&](long long number) {
        for (const long long f : failAt) {
            if (number != f) continue;
            std::this_thread::sleep_for(std::chrono::microseconds(300 * (count - number) / count));
            throw std::runtime_error("item " + std::to_string(f));
        }
    };
    OrderedPipeline::Shape shape;
    shape.workers = workers;
    shape.slots = slots;
    shape.consumed = consumed;
    for (std::size_t s = 0; s < orders.size(); ++s) {
        shape.steps.push_back({orders[s], [&, s](const OrderedPipeline::Task& task) {
            EXPECT_EQ(numbers[static_cast<std::size_t>(task.slot)], task.number);
            if (s == 0) fails(task.number);
            if (orders[s] != Order::any) {
                EXPECT_EQ(running[s]++, 0) << "step " << s << " on two items at once";
                ordered[s].push_back(task.number);
            }
            pause(task.number, task.step);
            if (orders[s] != Order::any) --running[s];
            // Without a consumer the last step is ordered.
            if (!consumed && s + 1 == orders.size()) run.taken.push_back(task.number);
        }});
    }
    OrderedPipeline pipeline(shape);
    std::thread consumer;
    if (consumed) {
        consumer = std::thread([&]() {
            try {
                for (;;) {
                    const OrderedPipeline::Taken taken = pipeline.take();
                    if (taken.kind == OrderedPipeline::Taken::Kind::end) return;
                    run.taken.push_back(numbers[static_cast<std::size_t>(taken.slot)]);
                }
            } catch (const std::runtime_error& e) {
                run.consumerError = e.what();
            }
        });
    }
    try {
        for (long long n = 0; n < count; ++n) {
            numbers[static_cast<std::size_t>(pipeline.claim())] = n;
            pipeline.submit();
        }
        pipeline.finish();
    } catch (const std::runtime_error& e) {
        run.producerError = e.what();
        pipeline.stop();
    }
    if (consumer.joinable()) consumer.join();
    for (const std::vector<long long>& o : ordered) run.ordered.insert(run.ordered.end(), o.begin(), o.end());
    return run;
}

std::vector<long long> firstNumbers(long long count) {
    std::vector<long long> numbers;
    for (long long n = 0; n < count; ++n) numbers.push_back(n);
    return numbers;
}

TEST(OrderedPipeline, ItemsComeOutInInputOrderOnAnyNumberOfWorkers) {
    const std::vector<std::vector<Order>> shapes = {
        {Order::any},
        {Order::any, Order::inOrder},
        {Order::inOrder, Order::any, Order::inOrder, Order::any},
        {Order::any, Order::heldInOrder, Order::any},
    };
    const int count = 300;
    for (const std::vector<Order>& orders : shapes) {
        int ordered = 0;
        for (const Order o : orders) ordered += o != Order::any;
        std::vector<long long> expected;
        for (int s = 0; s < ordered; ++s) {
            const std::vector<long long> all = firstNumbers(count);
            expected.insert(expected.end(), all.begin(), all.end());
        }
        for (const int workers : {0, 1, 2, 7}) {
            for (const bool consumed : {true, false}) {
                // Without a consumer, the last step must be ordered to tell
                // the order.
                if (!consumed && orders.back() == Order::any) continue;
                const Outcome run = runItems(workers, orders, count, {}, consumed);
                const std::string at = std::to_string(orders.size()) + " steps, " +
                                       std::to_string(workers) + " workers" +
                                       (consumed ? ", consumed" : "");
                EXPECT_EQ(run.consumerError + run.producerError, "") << at;
                EXPECT_EQ(run.taken, firstNumbers(count)) << at;
                EXPECT_EQ(run.ordered, expected) << at;
            }
        }
    }
}

// Later items fail first in time; the earliest in input order is reported,
// after every item before it, to the consumer and to the producer alike.
TEST(OrderedPipeline, TheEarliestFailureInInputOrderWins) {
    const struct {
        std::vector<long long> failAt;
        long long earliest;
    } cases[] = {{{0}, 0}, {{57}, 57}, {{199}, 199}, {{150, 90, 30}, 30}, {{31, 30}, 30},
                 {{34, 33, 32, 31, 30}, 30}};
    for (const auto& c : cases) {
        for (const int workers : {0, 1, 6}) {
            for (const bool consumed : {true, false}) {
                const Outcome run = runItems(workers, {Order::any, Order::inOrder}, 200, c.failAt, consumed);
                const std::string item = "item " + std::to_string(c.earliest);
                const std::string at = item + ", " + std::to_string(workers) + " workers";
                EXPECT_EQ(run.consumerError, consumed ? item : "") << at;
                EXPECT_EQ(run.producerError, item) << at;
                EXPECT_EQ(run.taken, firstNumbers(c.earliest)) << at;
            }
        }
    }
}

// Items read by the workers themselves, each handing the consumer its
// parts as it goes, through a held step that passes its turn on early.
TEST(OrderedPipeline, ReadItemsHandTheirPartsOutInOrder) {
    const int count = 120;
    const int parts = 5;
    for (const int workers : {1, 3, 8}) {
        std::vector<long long> numbers(static_cast<std::size_t>(3 * workers));
        std::vector<std::vector<std::string>> places(numbers.size(), std::vector<std::string>(2));
        long long handedOn = -1;  // the last item through the held step's ordered part
        std::vector<int> firstWorker(numbers.size());
        long long read = 0;
        OrderedPipeline::Shape shape;
        shape.workers = workers;
        shape.slots = static_cast<int>(numbers.size());
        shape.consumed = true;
        shape.partsPerItem = 2;
        shape.read = [&](const OrderedPipeline::Task& task) {
            numbers[static_cast<std::size_t>(task.slot)] = read;
            return ++read < count;
        };
        auto slotOf = [&](const OrderedPipeline::Task& task) { return static_cast<std::size_t>(task.slot); };
        shape.steps.push_back({Order::any, [&](const OrderedPipeline::Task& task) {
            firstWorker[slotOf(task)] = task.worker;
            pause(task.number, 0);
        }});
        shape.steps.push_back({Order::heldInOrder, [&](const OrderedPipeline::Task& task) {
            EXPECT_EQ(firstWorker[slotOf(task)], task.worker) << "a held step changed workers";
            EXPECT_EQ(handedOn, task.number - 1);
            handedOn = task.number;
            task.pipeline->passTurn(task);
            for (int p = 0; p < parts; ++p) {
                pause(task.number, p + 1);
                task.pipeline->emitPart(task, [&](int place) {
                    places[slotOf(task)][static_cast<std::size_t>(place)] =
                        std::to_string(numbers[slotOf(task)]) + "." + std::to_string(p);
                });
            }
        }});
        OrderedPipeline pipeline(shape);
        std::vector<std::string> got;
        std::vector<std::string> expected;
        for (long long n = 0; n < count; ++n) {
            for (int p = 0; p < parts; ++p) expected.push_back(std::to_string(n) + "." + std::to_string(p));
            expected.push_back(std::to_string(n));
        }
        for (;;) {
            const OrderedPipeline::Taken taken = pipeline.take();
            if (taken.kind == OrderedPipeline::Taken::Kind::end) break;
            const std::size_t slot = static_cast<std::size_t>(taken.slot);
            got.push_back(taken.kind == OrderedPipeline::Taken::Kind::part
                              ? places[slot][static_cast<std::size_t>(taken.place)]
                              : std::to_string(numbers[slot]));
        }
        EXPECT_EQ(got, expected) << workers << " workers";
    }
}

// Stopped with items in flight, some workers waiting for room for their
// parts, others for their held step's turn, and a side job posted: stop
// returns, and the consumer and the producer are told.
TEST(OrderedPipeline, StopsMidway) {
    for (const int workers : {1, 4}) {
        OrderedPipeline::Shape shape;
        shape.workers = workers;
        shape.slots = 16;
        shape.consumed = true;
        shape.partsPerItem = 1;
        auto step = [](const OrderedPipeline::Task& task) {
            task.pipeline->emitPart(task, [](int) {});
            task.pipeline->emitPart(task, [](int) {});  // no room: nobody takes
        };
        shape.steps = {{Order::any, step}, {Order::heldInOrder, step}};
        OrderedPipeline pipeline(shape);
        for (int n = 0; n < 10; ++n) {
            pipeline.claim();
            pipeline.submit();
        }
        pipeline.post([]() {});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pipeline.stop();
        EXPECT_EQ(pipeline.take().kind, OrderedPipeline::Taken::Kind::end);
        EXPECT_THROW(pipeline.claim(), OrderedPipeline::Cancelled);
    }
}

}  // namespace
