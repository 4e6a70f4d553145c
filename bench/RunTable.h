#pragma once

// One value per benchmark of a run, by "function/args" (e.g. "ours/3"): the
// median where repetitions were asked for, else the run's own; for the
// side-by-side tables the benchmarks print at the end.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

class RunTable {
public:
    using Run = benchmark::BenchmarkReporter::Run;

    // value(run) gives the run's value, or nothing to leave it out.
    template <class Value>
    void record(const std::vector<Run>& runs, Value value) {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) {
                continue;
            }
            const std::optional<double> v = value(run);
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            if (v && (median || values_.count(key) == 0)) {
                values_[key] = *v;
            }
        }
    }

    // NaN for a benchmark that did not run.
    double value(const std::string& key) const {
        const auto it = values_.find(key);
        return it == values_.end() ? std::nan("") : it->second;
    }

private:
    std::map<std::string, double> values_;
};
