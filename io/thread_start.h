// Starting the threads of a run.
#ifndef CORVAN_THREAD_START_H
#define CORVAN_THREAD_START_H

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "errors.h"

namespace corvan {

// Starts a thread running f(args...) at the end of threads. std::thread
// throws std::system_error when the system refuses one, which on a cluster
// node's limits is an error of the run's set-up, not of the program: it
// ends the run with a message (ThreadsUnavailable). The threads started
// before are left in threads for their owner to stop.
template <class F, class... Args>
void startThread(std::vector<std::thread>& threads, F&& f, Args&&... args) {
    try {
        threads.emplace_back(std::forward<F>(f), std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        throw ThreadsUnavailable(e.code().message());
    }
}

}  // namespace corvan

#endif
