#pragma once

// A console reporter that also keeps each benchmark's real time, so a program can print how its
// own code compares with the bare work it must do in the same run.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quorvane::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median when repetitions ran, else the single run's time; 0 when it did not run.
    [[nodiscard]] double time_of(const std::string& name) const {
        if (auto found = times_.find(name + "_median"); found != times_.end()) return found->second;
        const auto found = times_.find(name);
        return found != times_.end() ? found->second : 0.0;
    }

    // Prints "ours / bare = R.RRRx" and the target when both ran.
    void print_ratio(const std::string& ours, const std::string& bare, const char* target = nullptr) const {
        const double our_time = time_of(ours);
        const double bare_time = time_of(bare);
        if (our_time <= 0 || bare_time <= 0) return;
        std::printf("%-18s / %-16s = %.3fx", ours.c_str(), bare.c_str(), our_time / bare_time);
        if (target != nullptr) std::printf(" (target %s)", target);
        std::printf("\n");
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace quorvane::bench
