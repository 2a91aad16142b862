#pragma once

// Where the scheduler reads the time. Bench times are wall-clock because the command line
// keeps them in its store and a later run must still honour them; a steady clock's epoch
// dies with the process. Tests hand in a clock they move by hand.

#include <chrono>

namespace sh::schedule {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace sh::schedule
