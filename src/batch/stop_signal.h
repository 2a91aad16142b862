#pragma once

// What tells a batch to stop: the command line raises it on Ctrl-C, SIGTERM or SIGHUP.
// Once raised, requests in flight are given up and the batch ends after recording what
// finished.

#include <chrono>
#include <cstdint>
#include <functional>

#include "text/event_pump.h"

namespace sh::batch {

class StopSignal {
public:
    virtual ~StopSignal() = default;
    virtual bool raised() const = 0;
    // `wake` is called on the raising thread when the signal is raised, until unlisten();
    // keep it short. Returns a token for unlisten().
    virtual std::uint64_t listen(std::function<void()> wake) = 0;
    // Waits for a running call of the listener to end.
    virtual void unlisten(std::uint64_t token) = 0;
};

// The pump of a batch's threads: it dispatches nothing, and a wait gives up at once when
// the stop signal is raised, so that webRequest abandons its request.
class StoppablePump : public sh::EventPump {
public:
    explicit StoppablePump(StopSignal& stop) : m_stop(stop) {}
    void processPendingEvents() override {}
    void waitFor(sh::WorkSignal& signal, std::chrono::milliseconds limit) override;
    bool isClosing() const override { return m_stop.raised(); }

private:
    StopSignal& m_stop;
};

}  // namespace sh::batch
