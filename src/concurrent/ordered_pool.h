// Jobs run side by side on a few threads and handed back in the order they were given:
// one thread submits and collects, workers only run jobs. Nothing is shared but the slots
// and the few counts that hand them over.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pagevet::concurrent {

// What a job's run came to.
enum class RunResult {
    done,
    // The job was short of a resource that other jobs hold (file handles): worth running
    // again once one of them has finished. Its result as it is stands if the pool stops
    // trying.
    shortOfResources,
};

// Job: default-constructible, with `RunResult run()`.
//
// One thread (the owner) calls everything but the destructor's workers: it writes a job
// into next(), submits it, and takes finished jobs back from the oldest on. Slots are
// reused, so a job handed back is valid until popOldest().
//
// Handing a job to another thread costs a few microseconds of locking and waking, as much
// as a quick job itself: side by side, quick jobs would only take longer. So, given a
// `slowRun`, the owner runs jobs itself, one at a time, for as long as they are quick, and
// hands them over once two in a row have taken slowRun or longer (they wait, and waiting
// is what goes faster side by side); once a poolful of runs in a row on the workers were
// quick, it runs them itself again. With a slowRun of zero every job is handed over.
template <class Job>
class OrderedPool {
  public:
    using Clock = std::chrono::steady_clock;

    // Up to maxWorkers threads, started as work arrives; `capacity` jobs waiting or
    // running at most.
    OrderedPool(std::size_t maxWorkers, std::size_t capacity, Clock::duration slowRun = {})
        : maxWorkers_(maxWorkers),
          slots_(capacity),
          slowRun_(slowRun),
          runningHere_(slowRun > Clock::duration::zero()) {}

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;
    OrderedPool(OrderedPool&&) = delete;
    OrderedPool& operator=(OrderedPool&&) = delete;

    // Jobs still running finish (so nothing they hold stays open); jobs not yet started
    // never run.
    ~OrderedPool() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workAvailable_.notify_all();
        othersFinished_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    [[nodiscard]] bool empty() const { return head_ == tail_; }
    [[nodiscard]] bool full() const { return tail_ - head_ == slots_.size(); }

    // The slot the next job is written into, while the pool is not full.
    Job& next() { return slots_[tail_ % slots_.size()].job; }

    // Hands on the job written into next(): to a worker when it needs running, else it only
    // waits its turn to be taken back. While jobs are quick, or where no thread can be
    // started at all, the job runs here and now, as it would without a pool.
    void submit(bool needsRun) {
        if (needsRun && runsHere()) {
            runHere(next());
            needsRun = false;
        }
        bool wakeWorker = false;
        bool startWorker = false;
        {
            const std::lock_guard lock(mutex_);
            // The slot held job tail_ - capacity, taken back long ago. Jobs that needed no
            // run may be taken back before any worker has looked past them: no worker may
            // look at that old number now, or it would find this job under it.
            if (tail_ >= slots_.size()) {
                claimed_ = std::max(claimed_, tail_ - slots_.size() + 1);
            }
            slotAt(tail_).finished = !needsRun;
            published_ = ++tail_;
            if (needsRun) {
                ++waitingToRun_;
                wakeWorker = idleWorkers_ > 0;
                // An idle worker may not have woken yet from the last notice: only more
                // waiting jobs than workers to take them calls for another thread.
                startWorker = waitingToRun_ > idleWorkers_ + startingWorkers_;
            }
            if (quickRunsInARow_ >= slots_.size()) {
                quickRunsInARow_ = 0;
                runningHere_ = true;
            }
        }
        if (wakeWorker) {
            workAvailable_.notify_one();
        }
        if (startWorker) {
            startWorkerThread();
        }
    }

    // The oldest job when it has finished, else nullptr.
    Job* oldestIfFinished() {
        const std::lock_guard lock(mutex_);
        return !empty() && slotAt(head_).finished ? &slotAt(head_).job : nullptr;
    }

    // The oldest job, once it has finished. The pool must not be empty.
    Job& oldest() {
        std::unique_lock lock(mutex_);
        ownerWaitsFor_ = head_;
        ownerWakes_.wait(lock, [&] { return slotAt(head_).finished; });
        ownerWaitsFor_ = noSlot;
        return slotAt(head_).job;
    }

    // Waits until the oldest `count` jobs (or all there are, if fewer) have finished. It
    // waits for the newest of them still running: the workers take jobs in order, so one
    // wake-up mostly finds all of them done, where waiting for each in turn would cost a
    // wake-up per job.
    void waitForOldest(std::size_t count) {
        std::unique_lock lock(mutex_);
        const std::size_t end = head_ + std::min(count, tail_ - head_);
        for (std::size_t index = newestUnfinished(head_, end); index != noSlot;
             index = newestUnfinished(head_, index)) {
            ownerWaitsFor_ = index;
            ownerWakes_.wait(lock, [&] { return slotAt(index).finished; });
        }
        ownerWaitsFor_ = noSlot;
    }

    void popOldest() { ++head_; }

  private:
    static constexpr std::size_t noSlot = ~std::size_t{0};

    struct Slot {
        Job job;
        bool finished = true;
    };

    Slot& slotAt(std::size_t index) { return slots_[index % slots_.size()]; }

    // Whether the job in next() runs on the owner's thread. Before the owner runs jobs
    // itself again, those handed over finish: never more jobs under way than workers.
    bool runsHere() {
        if (runningHere_ || (workers_.empty() && !startWorkerThread())) {
            if (!empty()) {
                waitForOldest(tail_ - head_);
            }
            return true;
        }
        return false;
    }

    void runHere(Job& job) {
        const Clock::time_point start = Clock::now();
        // Nothing else runs: a job short of resources now is truly short, and its result
        // stands.
        job.run();
        slowRunsHere_ = isSlow(Clock::now() - start) ? slowRunsHere_ + 1 : 0;
        if (slowRunsHere_ == slowRunsBeforeHandingOver) {
            slowRunsHere_ = 0;
            runningHere_ = false;
        }
    }

    [[nodiscard]] bool isSlow(Clock::duration took) const {
        return slowRun_ == Clock::duration::zero() || took >= slowRun_;
    }
    // The newest job in [from, end) not finished yet, or noSlot. Called with the lock held.
    std::size_t newestUnfinished(std::size_t from, std::size_t end) {
        for (std::size_t index = end; index > from; --index) {
            if (!slotAt(index - 1).finished) {
                return index - 1;
            }
        }
        return noSlot;
    }

    // Called by the owner only. Once a thread could not be started, no more are tried:
    // the jobs wait for the workers there are.
    bool startWorkerThread() {
        if (cannotStart_ || workers_.size() == maxWorkers_) {
            return false;
        }
        {
            const std::lock_guard lock(mutex_);
            ++startingWorkers_;
        }
        try {
            workers_.emplace_back([this] { work(); });
            return true;
        } catch (const std::system_error&) {
            cannotStart_ = true;
            const std::lock_guard lock(mutex_);
            --startingWorkers_;
            return false;
        }
    }

    // The next job no worker has taken yet, or noSlot. None while a job waits to be tried
    // again: a new job would only take what that one is short of.
    std::size_t claimNext() {
        if (retryWaiters_ > 0 || retrying_) {
            return noSlot;
        }
        while (claimed_ < published_ && slotAt(claimed_).finished) {
            ++claimed_;
        }
        return claimed_ < published_ ? claimed_++ : noSlot;
    }

    void work() {
        std::unique_lock lock(mutex_);
        --startingWorkers_;
        for (;;) {
            std::size_t index = claimNext();
            while (index == noSlot && !stopping_) {
                ++idleWorkers_;
                workAvailable_.wait(lock);
                --idleWorkers_;
                index = claimNext();
            }
            if (stopping_) {
                return;
            }
            --waitingToRun_;
            ++running_;
            runToTheEnd(slotAt(index).job, lock);
            --running_;
            ++finishedRuns_;
            slotAt(index).finished = true;
            if (retryWaiters_ > 0) {
                othersFinished_.notify_all();
            }
            if (index == ownerWaitsFor_) {
                ownerWakes_.notify_one();
            }
        }
    }

    // Runs a job until it is done. A job short of what others hold waits for one of them to
    // finish and tries again, one such job at a time; a job that was short while no other
    // ran or started is truly short, and its result stands. Called and returns with the
    // lock held; the job counts as running on return.
    void runToTheEnd(Job& job, std::unique_lock<std::mutex>& lock) {
        for (bool retry = false;; retry = true) {
            const std::size_t attempt = ++attempts_;
            const bool aloneAtStart = running_ == 1;
            retrying_ = retry;
            lock.unlock();
            const Clock::time_point start = Clock::now();
            const RunResult result = job.run();
            const Clock::duration took = Clock::now() - start;
            lock.lock();
            quickRunsInARow_ = isSlow(took) ? 0 : quickRunsInARow_ + 1;
            if (retry) {
                retrying_ = false;
                othersFinished_.notify_all();
                workAvailable_.notify_all();
            }
            const bool ranAlone = aloneAtStart && attempts_ == attempt && running_ == 1;
            if (result == RunResult::done || ranAlone || stopping_) {
                return;
            }
            --running_;
            ++retryWaiters_;
            if (running_ == 0) {
                othersFinished_.notify_all();
            }
            const std::size_t seen = finishedRuns_;
            othersFinished_.wait(lock, [&] {
                return stopping_ || (!retrying_ && (finishedRuns_ != seen || running_ == 0));
            });
            --retryWaiters_;
            ++running_;
            if (stopping_) {
                return;
            }
        }
    }

    static constexpr int slowRunsBeforeHandingOver = 2;

    const std::size_t maxWorkers_;
    std::vector<Slot> slots_;
    const Clock::duration slowRun_;

    // The owner's alone: the oldest job not taken back, where the next one goes, and the
    // threads it started.
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::vector<std::thread> workers_;
    bool cannotStart_ = false;
    bool runningHere_;
    int slowRunsHere_ = 0;  // in a row

    // Everything below is guarded by mutex_, as is each slot's `finished` (and its job,
    // while a worker has it).
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable othersFinished_;
    std::condition_variable ownerWakes_;
    std::size_t published_ = 0;     // jobs submitted
    std::size_t claimed_ = 0;       // jobs up to here are taken by a worker or need no run
    std::size_t waitingToRun_ = 0;  // submitted to run, not yet taken by a worker
    std::size_t idleWorkers_ = 0;
    std::size_t startingWorkers_ = 0;  // started, not yet looking for work
    std::size_t running_ = 0;
    std::size_t retryWaiters_ = 0;
    std::size_t attempts_ = 0;  // runs of jobs begun, tries again included
    bool retrying_ = false;     // a job short of handles is trying again
    std::size_t finishedRuns_ = 0;
    std::size_t ownerWaitsFor_ = noSlot;
    std::size_t quickRunsInARow_ = 0;  // on the workers
    bool stopping_ = false;
};

}  // namespace pagevet::concurrent
