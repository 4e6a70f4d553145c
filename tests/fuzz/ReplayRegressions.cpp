// Replays the seed corpus and every input a fuzzer once broke the library
// with, through the same harnesses, without libFuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Harnesses.h"

namespace {

namespace fs = std::filesystem;

// The name also serves as the directory name below corpus and regressions and as the suffix of the
// test's name, so it must suit both.
struct Target {
    const char* name;
    void (*run)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"protocol_answers", fuzzharness::runProtocolAnswers},
    {"config_reader", fuzzharness::runConfigReader},
    {"frame_decoder", fuzzharness::runFrameDecoder},
};

std::vector<fs::path> inputsOf(const std::string& target) {
    std::vector<fs::path> inputs;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(JORVANE_FUZZ_DIR) / kind / target;
        // A target may lack either directory; the test fails only if both together yield no file.
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            // Names with a leading dot are passed over, so a placeholder such as .gitkeep is not
            // replayed as an input.
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                inputs.push_back(entry.path());
            }
        }
    }
    return inputs;
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, EveryStoredInputKeepsTheInvariants) {
    const std::vector<fs::path> inputs = inputsOf(GetParam().name);
    // Without this an empty or misplaced directory would pass with nothing replayed.
    ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << GetParam().name;
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        // A failure is reported with its path and the loop goes on, so one run shows every stored
        // input that fails.
        EXPECT_NO_THROW(
            GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
            << path;
    }
}

// Inputs no corpus file holds: nothing at all, and one byte.
TEST_P(Replay, EmptyAndOneByteInputs) {
    const std::uint8_t one = 0x01;
    EXPECT_NO_THROW(GetParam().run(nullptr, 0));
    // For the configuration reader this byte gives a small buffer of 1 + 1 = 2 and leaves the text
    // empty.
    EXPECT_NO_THROW(GetParam().run(&one, 1));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
