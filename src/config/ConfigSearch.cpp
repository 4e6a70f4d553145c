/*
 * Finds the file a configuration name stands for: first as given, then, for a bare name, among the
 * samples installed with the program. The sample folder is worked out at run time from where the
 * running executable lies; an empty string means it could not be found out. When nothing turns up,
 * ConfigFileOpenException tells where the search went.
 */
#include "jorvane/config/ConfigSearch.h"

#include <filesystem>
#include <system_error>

#include "jorvane/common/Exception.h"

// Both relative to the installation prefix (GNUInstallDirs), so that an
// installed program finds its samples wherever the prefix was put.
#ifndef JORVANE_INSTALL_BINDIR
#error "JORVANE_INSTALL_BINDIR must name the programs' folder below the prefix"
#endif
#ifndef JORVANE_INSTALL_CONFIGDIR
#error "JORVANE_INSTALL_CONFIGDIR must name the samples' folder below the prefix"
#endif

namespace jorvane {

namespace {

namespace fs = std::filesystem;

bool isThere(const fs::path& path) {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be checked counts as absent.
    return fs::exists(path, error);
}

}  // namespace

std::string installedConfigDirectory() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return "";
    }
    fs::path prefix = program.parent_path();
    const fs::path bindir(JORVANE_INSTALL_BINDIR);
    if (bindir.is_absolute()) {
        prefix = prefix.parent_path();
    } else {
        // One step up per folder in bindir: with "lib/jorvane", /opt/x/lib/jorvane/tool gives
        // /opt/x. Empty and "." parts, such as a trailing slash leaves, are no level.
        for (const fs::path& part : bindir.lexically_normal()) {
            if (!part.empty() && part != ".") {
                prefix = prefix.parent_path();
            }
        }
    }
    return (prefix / JORVANE_INSTALL_CONFIGDIR).lexically_normal().string();
}

std::string resolveConfigFile(const std::string& name) {
    return resolveConfigFile(name, installedConfigDirectory());
}

std::string resolveConfigFile(const std::string& name, const std::string& sampleDirectory) {
    const fs::path path(name);
    if (isThere(path)) {
        return name;
    }
    // An empty name has to stop here: joined to the sample folder it would give that folder
    // itself, which exists.
    if (path.has_parent_path() || name.empty()) {
        throw ConfigFileOpenException(name, "no such file");
    }
    std::error_code error;
    const fs::path here = fs::current_path(error);
    const std::string looked = "not in the current folder (" + (error ? "." : here.string()) + ")";
    if (sampleDirectory.empty()) {
        throw ConfigFileOpenException(name, looked);
    }
    const fs::path sample = fs::path(sampleDirectory) / path;
    if (isThere(sample)) {
        return sample.string();
    }
    throw ConfigFileOpenException(name, looked + " nor among the installed samples (" +
                                            sampleDirectory + ")");
}

}  // namespace jorvane
