#pragma once

#include <utility>

namespace jorvane {

// Gives the motors back the settings that one operation changed for its own
// use, however the operation ends. done() restores on success and lets the
// restore's errors through; when the operation ends in an exception the
// destructor restores and drops the restore's own error, so that the caller
// sees the one that ended the operation. Settings commands fail only when the
// line does, so a restore gives up at its first failure.
template <typename Restore>
class SettingsRestore {
public:
    explicit SettingsRestore(Restore restore) : restore_(std::move(restore)) {}
    ~SettingsRestore() {
        if (pending_) {
            try {
                restore_();
            } catch (...) {
            }
        }
    }
    SettingsRestore(const SettingsRestore&) = delete;
    SettingsRestore& operator=(const SettingsRestore&) = delete;

    void done() {
        pending_ = false;
        restore_();
    }

private:
    Restore restore_;
    bool pending_ = true;
};

}  // namespace jorvane
