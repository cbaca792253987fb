#include "replace_internal.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>

namespace nimbrel {

using namespace detail;

ReplaceFile::Syncer::Syncer(int fd) : fd_(fd)
{
    // Signals stay with the thread that writes, which may hold some back.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ReplaceFile::Syncer::~Syncer()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join(); // a sync under way ends first: the descriptor stays open till then
}

void ReplaceFile::Syncer::request()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++wanted_;
    }
    wake_.notify_one();
}

void ReplaceFile::Syncer::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || wanted_ != done_; });
        if (stop_)
            return;
        const uint64_t wanted = wanted_; // one sync answers every request made so far
        lock.unlock();
        (void)fdatasync(fd_); // starts the write-back of every page written so far, then waits
        lock.lock();
        done_ = wanted;
    }
}
// The disk starts on the new content while the rest is still being made,
// so the fsync at commit finds little left to do. The fsync stays the only
// guarantee; this only moves work earlier, and off the writing thread where
// a second one can run.
void ReplaceFile::wrote(size_t bytes)
{
    constexpr uint64_t kWriteBackStep = 8u << 20;
    written_ += bytes;
    if (!durable_ || written_ - writeBack_ < kWriteBackStep)
        return;
    writeBack_ = written_;
    if (!syncer_ && !inPlace_) { // an in-place rewrite's source needs no sync
        try {
            syncer_ = std::make_unique<Syncer>(fd_);
        } catch (const std::system_error&) { // no thread: write-back is started here instead
        }
    }
    if (syncer_)
        syncer_->request();
    else
        (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void ReplaceFile::stopSyncing() noexcept { syncer_.reset(); }

} // namespace nimbrel
