#include "batch/stop_signal.h"

#include <condition_variable>
#include <mutex>

namespace sh::batch {

void StoppablePump::waitFor(sh::WorkSignal& signal, std::chrono::milliseconds limit) {
    // The wake-ups set flags of our own under our own lock: the worker calls its hook
    // under the signal's lock, so the wait must not take that lock while it holds ours.
    std::mutex mutex;
    std::condition_variable woken;
    bool done = false;
    auto wake = [&](bool finished) {
        std::lock_guard lock(mutex);
        done = done || finished;
        woken.notify_all();
    };
    const std::uint64_t token = m_stop.listen([&] { wake(false); });
    signal.setWakeHook([&] { wake(true); });
    {
        std::unique_lock lock(mutex);
        woken.wait_for(lock, limit, [&] { return done || m_stop.raised(); });
    }
    signal.setWakeHook({});
    m_stop.unlisten(token);
}

}  // namespace sh::batch
