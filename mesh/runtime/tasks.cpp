// The shared threads and their queue.
#include "tasks.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace trivane {

TaskPool::TaskPool(int threads) : threads_(threads < 1 ? 1 : threads) {
    // Where the system cannot start as many threads as asked (memory for their stacks), the
    // pool works with those it got.
    try {
        workers_.reserve(static_cast<size_t>(threads_ - 1));
        for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::exception&) {
    }
    threads_ = static_cast<int>(workers_.size()) + 1;
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& w : workers_) w.join();
}

int TaskPool::hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

void TaskPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, with nothing left to do
        Task task = std::move(queue_.front());
        queue_.pop_front();
        run(task, lock);
    }
}

// Runs a task taken off the queue, with the mutex released meanwhile, and tells its group.
void TaskPool::run(Task& task, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr error;
    try {
        task.work();
    } catch (...) {
        error = std::current_exception();
    }
    task.work = nullptr;  // what the work holds goes before the group hears it is done
    lock.lock();
    finish(task.group, error);
}

void TaskPool::push(std::function<void()> work, TaskGroup* group, int copies) {
    bool waiters = false;
    {
        std::lock_guard lock(mutex_);
        group->pending_ += copies;
        for (int c = 1; c < copies; ++c) queue_.push_back({work, group});
        queue_.push_back({std::move(work), group});
        waiters = group_waiters_ > 0;
    }
    if (copies == 1) {
        work_.notify_one();
    } else {
        work_.notify_all();
    }
    // A thread waiting for a group runs that group's queued tasks, so it hears of new ones too.
    if (waiters) done_.notify_all();
}

bool TaskPool::run_one_of(TaskGroup* group, std::unique_lock<std::mutex>& lock) {
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [group](const Task& t) { return t.group == group; });
    if (it == queue_.end()) return false;
    Task task = std::move(*it);
    queue_.erase(it);
    run(task, lock);
    return true;
}

// Called with the mutex held.
void TaskPool::finish(TaskGroup* group, std::exception_ptr error) {
    if (error && !group->error_) group->error_ = error;
    group->pending_ -= 1;
    if (group->pending_ == 0 && group_waiters_ > 0) done_.notify_all();
}

TaskGroup::~TaskGroup() {
    // A group must not go while its tasks may still run; errors are dropped here.
    if (pool_ == nullptr) return;
    try {
        wait();
    } catch (...) {
    }
}

void TaskGroup::run(std::function<void()> work) {
    if (pool_ == nullptr) {
        try {
            work();
        } catch (...) {
            if (!error_) error_ = std::current_exception();
        }
        return;
    }
    pool_->push(std::move(work), this, 1);
}

void TaskGroup::run_copies(const std::function<void()>& work, int copies) {
    if (copies < 1) return;
    if (pool_ == nullptr) {
        for (int c = 0; c < copies; ++c) run(work);
        return;
    }
    pool_->push(work, this, copies);
}

void TaskGroup::wait() {
    if (pool_ != nullptr) {
        std::unique_lock lock(pool_->mutex_);
        while (pending_ > 0) {
            // Only this group's own tasks: running another's here could hold this wait up for
            // as long as that task takes.
            if (pool_->run_one_of(this, lock)) continue;
            pool_->group_waiters_ += 1;
            pool_->done_.wait(lock);
            pool_->group_waiters_ -= 1;
        }
    }
    if (error_) {
        std::exception_ptr e = std::exchange(error_, nullptr);
        std::rethrow_exception(e);
    }
}

void parallel_for(TaskPool* pool, int64_t count, int64_t grain,
                  const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    if (grain < 1) grain = 1;
    if (pool == nullptr || pool->threads() < 2 || count <= grain) {
        body(0, count);
        return;
    }
    // One task per thread at most, each claiming chunks until none is left: a thread that is
    // held up (the machine is shared) leaves its share to the others, and the queue sees one
    // trip per thread rather than one per chunk.
    const int64_t most = int64_t{pool->threads()} * 8;
    int64_t chunks = (count + grain - 1) / grain;
    if (chunks > most) chunks = most;
    std::atomic<int64_t> next{0};
    const auto drain = [&] {
        for (;;) {
            const int64_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) return;
            body(count * c / chunks, count * (c + 1) / chunks);
        }
    };
    const int64_t helpers = std::min<int64_t>(pool->threads() - 1, chunks - 1);
    TaskGroup group(pool);
    group.run_copies(drain, static_cast<int>(helpers));
    try {
        drain();
    } catch (...) {
        next.store(chunks, std::memory_order_relaxed);  // the helpers take no further chunks
        try {
            group.wait();
        } catch (...) {
        }
        throw;
    }
    group.wait();
}

}  // namespace trivane
