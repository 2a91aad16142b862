/*
 * Holds the process-wide stop flag and the signal watcher. raise records only the first signal,
 * then calls each registered wake function under the listener mutex; that is why unlisten, taking
 * the same mutex, waits for a running call. watchTerminationSignals hands the three signals to one
 * detached thread, which raises on the first and exits on the second.
 */
#include "cli/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "export/list_file.h"

namespace sh::cli {

Interrupt& Interrupt::instance() {
    static Interrupt interrupt;
    return interrupt;
}

void Interrupt::raise(int signal) {
    int none = 0;
    if (!m_signal.compare_exchange_strong(none, signal))
        return;
    std::lock_guard lock(m_mutex);
    // A listener that calls listen or unlisten would deadlock here, because std::mutex is not
    // recursive.
    for (auto& [token, wake] : m_listeners) wake();
}

bool Interrupt::sleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::mutex mutex;
    std::condition_variable woken;
    const std::uint64_t token = listen([&] {
        std::lock_guard lock(mutex);
        woken.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate catches a raise that came before the wait. The listener locks the same
        // mutex before notifying, so a wake cannot fall between the check and the wait.
        woken.wait_until(lock, deadline, [this] { return raised(); });
    }
    unlisten(token);
    return !raised();
}

std::uint64_t Interrupt::listen(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t token = m_next++;
    m_listeners.emplace(token, std::move(wake));
    return token;
}

void Interrupt::unlisten(std::uint64_t token) {
    std::lock_guard lock(m_mutex);
    m_listeners.erase(token);
}

void watchTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    std::thread([set] {
        int taken = 0;
        for (int count = 0;; ++count) {
            if (sigwait(&set, &taken) != 0)
                continue;
            if (count == 0) {
                Interrupt::instance().raise(taken);
                continue;
            }
            // The second one: no more waiting for anything.
            sh::exporting::removePendingTemporaryFile();
            static constexpr char kMessage[] = "siteharvest-cli: stopped at once\n";
            (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
            ::_exit(interruptedExitStatus(taken));
        }
    }).detach();
}

}  // namespace sh::cli
