/*
 * Decides whether a path may be read as a configuration, and reads its text within a size limit.
 * refusalOf() judges the path by file type and reported size without opening it and returns a
 * reason as text, or an empty string. readText() asks it first, then opens the file and enforces
 * the limit again on what it really reads, turning a refusal into ConfigFileOpenException.
 */
#include "config/ConfigFileKind.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "jorvane/common/Exception.h"
#include "jorvane/config/ConfigFile.h"

namespace config_file_kind {

namespace {

namespace fs = std::filesystem;

std::string tooLarge() {
    return "it is larger than " + std::to_string(jorvane::kMaxConfigFileSize / 1024) +
           " KiB, too large for a configuration";
}

}  // namespace

// Symbolic links are followed, so a link is judged by what it points to.
std::string refusalOf(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    switch (status.type()) {
        case fs::file_type::not_found:
        // No file, or its status could not be read: opening it gives the better reason.
        case fs::file_type::none:
            return "";
        case fs::file_type::regular:
            break;
        case fs::file_type::directory:
            return "it is a folder, not a file";
        case fs::file_type::fifo:
            return "it is a FIFO, not a file";
        case fs::file_type::character:
        case fs::file_type::block:
            return "it is a device, not a file";
        default:
            return "it is not a regular file";
    }
    const std::uintmax_t size = fs::file_size(path, error);
    // A size that cannot be determined is no ground for refusal; readText() still bounds the read.
    if (!error && size > jorvane::kMaxConfigFileSize) {
        return tooLarge();
    }
    return "";
}

std::string readText(const std::string& path) {
    const std::string refusal = refusalOf(path);
    if (!refusal.empty()) {
        throw ConfigFileOpenException(path, refusal);
    }
    // Cleared so that a value left by an earlier call is not reported as the cause. If the open
    // sets none, the general text is used.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        const int cause = errno;
        throw ConfigFileOpenException(path, cause != 0 ? std::strerror(cause) : "cannot be read");
    }
    // The size can lie (files under /proc say 0), so the read is bounded too.
    std::string text(jorvane::kMaxConfigFileSize + 1, '\0');
    // A file shorter than the buffer ends this read with the end and fail flags set, which is the
    // normal case. Hence only bad() counts as a failure below.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) {
        throw ConfigFileOpenException(path, "reading it failed");
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    // The buffer is one character longer than the limit: a file of exactly the limit passes, and
    // one that fills the extra character is too large.
    if (text.size() > jorvane::kMaxConfigFileSize) {
        throw ConfigFileOpenException(path, tooLarge());
    }
    return text;
}

}  // namespace config_file_kind
