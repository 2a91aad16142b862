#pragma once

// Ctrl-C, SIGTERM and SIGHUP during a batch. The first one is an interrupt: requests in
// flight are abandoned, what was harvested is written as after a block, and the program
// exits with 128 + the signal. A second one ends the process at once.
//
// Signals never run code of ours asynchronously: they are blocked in every thread and
// taken by one watcher thread (sigwait), which raises the interrupt like any thread may.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "batch/stop_signal.h"

namespace sh::cli {

class Interrupt final : public sh::batch::StopSignal {
public:
    // The process's interrupt, raised by the watcher thread (and by tests).
    static Interrupt& instance();

    // The first call wins; later ones change nothing. Wakes every listener.
    void raise(int signal);
    // The signal that raised it; 0 while not raised.
    int signal() const { return m_signal.load(); }
    bool raised() const override { return m_signal.load() != 0; }
    // Back to not raised (tests, and a program that runs several commands).
    void reset() { m_signal.store(0); }

    // Sleeps until `deadline` or the interrupt, whichever comes first; false when the
    // interrupt came.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline);

    // Called on the raising thread when the interrupt is raised, until unlisten(); keep it
    // short. Returns a token for unlisten().
    std::uint64_t listen(std::function<void()> wake) override;
    // Waits for a running call of the listener to end.
    void unlisten(std::uint64_t token) override;

private:
    std::atomic<int> m_signal{0};
    std::mutex m_mutex;
    std::map<std::uint64_t, std::function<void()>> m_listeners;
    std::uint64_t m_next = 1;
};

// The pump of the command line's threads: it dispatches nothing, and a wait gives up at
// once when the interrupt is raised, so that webRequest abandons its request.
class InterruptiblePump final : public sh::batch::StoppablePump {
public:
    InterruptiblePump() : StoppablePump(Interrupt::instance()) {}
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread - call it before any other
// thread starts, so that all of them inherit the mask - and starts the watcher thread.
// The first signal raises Interrupt::instance(); a second one removes the temporary file
// of an output being written and ends the process with 128 + the signal.
void watchTerminationSignals();

// The exit status for a run that an interrupt ended: 128 + the signal (130 for SIGINT).
inline int interruptedExitStatus(int signal) {
    return 128 + signal;
}

}  // namespace sh::cli
