// The lint of a sample configuration beside the lenient reader's loading
// reads of the same text, and the lint of files at the size limit that make
// it work hardest: every line a finding, or every line a section.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "jorvane/config/ConfigFile.h"
#include "jorvane/config/ConfigLint.h"

namespace {

std::string sampleText() {
    std::ifstream file(JORVANE_SAMPLE_CONFIG, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The sample followed by copies of line until the size limit.
std::string filledWith(const std::string& line) {
    std::string text = sampleText();
    while (text.size() + line.size() <= jorvane::kMaxConfigFileSize) {
        text += line;
    }
    return text;
}

void BM_LenientLoadingReads(benchmark::State& state) {
    const std::string text = sampleText();
    for (auto _ : state) {
        std::istringstream stream(text);
        ConfigFile file(stream);
        file.readEffector();
        file.readSensorControllerGroup();
        const MotorGroup motors = file.readMotorGroup();
        benchmark::DoNotOptimize(file.readGeneral());
        for (int i = 0; i < motors.count; ++i) {
            benchmark::DoNotOptimize(file.readMotorInit(i));
            benchmark::DoNotOptimize(file.readMotorCalibration(i));
            benchmark::DoNotOptimize(file.readMotorDynamic(i));
            benchmark::DoNotOptimize(file.readMotorStatic(i));
        }
        bool present = false;
        std::int32_t open = 0;
        std::int32_t close = 0;
        file.readGripper(present, open, close);
    }
}
BENCHMARK(BM_LenientLoadingReads)->Unit(benchmark::kMicrosecond);

void lint(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(jorvane::lintConfigText("bench.cfg", text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LintSample(benchmark::State& state) { lint(state, sampleText()); }
BENCHMARK(BM_LintSample)->Unit(benchmark::kMicrosecond);

void BM_LintLimitUnknownKeys(benchmark::State& state) {
    lint(state, filledWith("kARV = \"1\";\n"));
}
BENCHMARK(BM_LintLimitUnknownKeys)->Unit(benchmark::kMillisecond);

void BM_LintLimitSections(benchmark::State& state) { lint(state, filledWith("[MOT[9]]\n")); }
BENCHMARK(BM_LintLimitSections)->Unit(benchmark::kMillisecond);

void BM_LintLimitEmptyLines(benchmark::State& state) { lint(state, filledWith("\n")); }
BENCHMARK(BM_LintLimitEmptyLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
