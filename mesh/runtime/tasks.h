// A fixed set of threads shared by everything that runs at once in one call: files, the objects
// within them and the setup of one object. Work is handed out through one first-in first-out
// queue; a thread that waits for a group runs that group's queued tasks itself meanwhile, so
// groups may nest (a file's group holds its objects, an object's the chunks of its setup)
// without ever waiting on work that nobody runs.
//
// Nothing here decides a result: every task writes only what its caller set aside for it, so
// a run gives the same bytes for every number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trivane {

class TaskGroup;

class TaskPool {
  public:
    // `threads` in all, the caller's own included (at least 1: then everything runs inline).
    explicit TaskPool(int threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    int threads() const { return threads_; }

    // The machine's hardware threads (at least 1).
    static int hardware_threads();

  private:
    friend class TaskGroup;
    struct Task {
        std::function<void()> work;
        TaskGroup* group;
    };

    void worker_loop();
    // Queues `copies` tasks that each run `work`.
    void push(std::function<void()> work, TaskGroup* group, int copies);
    void run(Task& task, std::unique_lock<std::mutex>& lock);
    // Runs one queued task of `group`; false when it has none queued.
    bool run_one_of(TaskGroup* group, std::unique_lock<std::mutex>& lock);
    void finish(TaskGroup* group, std::exception_ptr error);

    int threads_;
    std::mutex mutex_;
    // Idle workers wait on one condition, threads waiting for a group on the other, so that a
    // new task wakes one worker and a finished group only its waiters.
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Task> queue_;
    int group_waiters_ = 0;  // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    std::vector<std::thread> workers_;
};

// Tasks that belong together; wait() returns once all of them have run. The first exception a
// task throws is rethrown by wait() (the other tasks still run to their end).
class TaskGroup {
  public:
    // Without a pool, or with a pool of one thread, run() does the work at once.
    explicit TaskGroup(TaskPool* pool)
        : pool_(pool != nullptr && pool->threads() > 1 ? pool : nullptr) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> work);
    // Queues `copies` tasks that each run `work` (at once, `copies` times, without a pool).
    void run_copies(const std::function<void()>& work, int copies);
    void wait();

  private:
    friend class TaskPool;
    TaskPool* pool_;
    int64_t pending_ = 0;  // guarded by the pool's mutex
    std::exception_ptr error_;
};

// Calls body(begin, end) over [0, count) in chunks of about `grain` items, at once on the
// pool's threads; returns when every chunk is done. Chunks never overlap.
void parallel_for(TaskPool* pool, int64_t count, int64_t grain,
                  const std::function<void(int64_t, int64_t)>& body);

}  // namespace trivane
