// What may be read as a configuration, and where a named one is found.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "config/SampleConfig.h"
#include "config/ScratchFolder.h"
#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"
#include "jorvane/config/ConfigLint.h"
#include "jorvane/config/ConfigSearch.h"

namespace {

using jorvane_test::ScratchFolder;

// The detail of the ConfigFileOpenException that open throws, or "none".
std::string refusal(const std::function<void()>& open) {
    try {
        open();
    } catch (const ConfigFileOpenException& e) {
        return e.detail();
    }
    return "none";
}

TEST(ConfigSources, OnlyASmallRegularFileIsRead) {
    ScratchFolder folder;
    const std::string fifo = (folder.path() / "fifo.cfg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large =
        folder.write("large.cfg", std::string(jorvane::kMaxConfigFileSize + 1, '\n'));
    struct Case {
        std::string path;
        std::string detail;
    };
    const Case cases[] = {
        {folder.path().string(), "it is a folder, not a file"},
        {fifo, "it is a FIFO, not a file"},
        {"/dev/zero", "it is a device, not a file"},
        {large, "it is larger than 1024 KiB, too large for a configuration"},
    };
    for (const Case& c : cases) {
        // Refused before reading: a FIFO would block, /dev/zero never ends.
        EXPECT_EQ(refusal([&] { jorvane::lintConfigFile(c.path); }), c.detail) << c.path;
        EXPECT_EQ(refusal([&] { ConfigFile file(c.path); }), c.detail) << c.path;
    }
    // At the limit a file is still read.
    const std::string full =
        folder.write("full.cfg", std::string(jorvane::kMaxConfigFileSize, '\n'));
    EXPECT_EQ(refusal([&] { jorvane::lintConfigFile(full); }), "none");
    EXPECT_TRUE(ConfigFile(full).good());
}

TEST(ConfigSources, AMissingFileIsNamedWithTheSystemsReason) {
    EXPECT_EQ(refusal([] { jorvane::lintConfigFile("/nonexistent/orvane5W.cfg"); }),
              "No such file or directory");
    // The lenient reader keeps its own answer for a missing file.
    EXPECT_FALSE(ConfigFile(std::string("/nonexistent/orvane5W.cfg")).good());
}

// Runs in folder as the current folder, and back.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

TEST(ConfigSources, ABareNameIsLookedForHereThenAmongTheSamples) {
    ScratchFolder here;
    ScratchFolder samples;
    here.write("local.cfg", "x");
    samples.write("local.cfg", "x");
    const std::string sample = samples.write("orvane5W.cfg", "x");
    const std::string samplesPath = samples.path().string();
    const InFolder inHere(here.path());

    EXPECT_EQ(jorvane::resolveConfigFile("local.cfg", samplesPath), "local.cfg");
    EXPECT_EQ(jorvane::resolveConfigFile("orvane5W.cfg", samplesPath), sample);

    const std::string nowhere =
        refusal([&] { jorvane::resolveConfigFile("orvane7X.cfg", samplesPath); });
    EXPECT_NE(nowhere.find(here.path().string()), std::string::npos) << nowhere;
    EXPECT_NE(nowhere.find(samplesPath), std::string::npos) << nowhere;

    // A name with a folder is that file only.
    EXPECT_EQ(refusal([&] { jorvane::resolveConfigFile("./orvane5W.cfg", samplesPath); }),
              "no such file");
}

}  // namespace
