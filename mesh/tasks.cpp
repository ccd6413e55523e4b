// The shared threads and their queue.
#include "tasks.h"

#include <algorithm>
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
    wake_.notify_all();
    for (std::thread& w : workers_) w.join();
}

int TaskPool::hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

void TaskPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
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

void TaskPool::push(Task task) {
    {
        std::lock_guard lock(mutex_);
        task.group->pending_ += 1;
        queue_.push_back(std::move(task));
    }
    // All: a thread waiting for its group shares this condition and must not swallow the call.
    wake_.notify_all();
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
    if (group->pending_ == 0) wake_.notify_all();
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
    pool_->push({std::move(work), this});
}

void TaskGroup::wait() {
    if (pool_ != nullptr) {
        std::unique_lock lock(pool_->mutex_);
        while (pending_ > 0) {
            // Only this group's own tasks: running another's here could hold this wait up for
            // as long as that task takes.
            if (pool_->run_one_of(this, lock)) continue;
            pool_->wake_.wait(lock, [this] { return pending_ == 0; });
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
    // No more chunks than a few per thread: each one costs a trip through the queue.
    const int64_t most = int64_t{pool->threads()} * 4;
    int64_t chunks = (count + grain - 1) / grain;
    if (chunks > most) chunks = most;
    TaskGroup group(pool);
    for (int64_t c = 0; c < chunks; ++c) {
        const int64_t begin = count * c / chunks;
        const int64_t end = count * (c + 1) / chunks;
        group.run([&body, begin, end] { body(begin, end); });
    }
    group.wait();
}

}  // namespace trivane
