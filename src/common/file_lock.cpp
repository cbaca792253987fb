// The wait for a lock, the same on every system; taking the lock is the
// system's (platform/*/file_lock_*.cpp).
#include "file_lock.h"

#include <chrono>
#include <thread>

namespace nimbrel {

int FileLock::waitSeconds = 60;
LockWaiter* FileLock::waiter = nullptr;

bool TimedLockWaiter::wait(const std::string& path, const std::string& holder, const std::function<bool()>& tryLock)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_));
    bool told = false;
    for (;;) {
        if (tryLock())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        if (!told && notice_ && now - start >= std::chrono::seconds(1)) {
            told = true;
            notice_(path, holder, seconds_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace nimbrel
