#pragma once

// The peak resident memory of a child program, for benchmarks that run one.
//
// wait4's ru_maxrss will not do: the child inherits the high-water mark of the process that
// spawned it, so a benchmark holding a stand-in's pages reports its own size. VmHWM of
// /proc/<pid>/status starts afresh at exec, so it is read every few milliseconds while
// the child runs; a rise in its last few milliseconds can be missed.

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace sh::bench {

struct ChildEnd {
    int status = -1;   // the raw status of waitpid
    rusage usage{};    // CPU times (ru_maxrss is not the child's own: see above)
    double peakMiB = 0;
};

inline ChildEnd waitWithPeak(pid_t pid) {
    ChildEnd end;
    long peakKiB = 0;
    for (;;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                peakKiB = std::max(peakKiB, std::stol(line.substr(6)));
        const pid_t done = ::wait4(pid, &end.status, WNOHANG, &end.usage);
        if (done == pid || done < 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end.peakMiB = static_cast<double>(peakKiB) / 1024.0;
    return end;
}

}  // namespace sh::bench
