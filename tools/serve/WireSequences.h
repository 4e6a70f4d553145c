#pragma once

// DDS sequences over the program's own vectors (nothing copied, nothing for
// DDS to free) and back.

#include <cstdint>
#include <vector>

namespace jorvane::service {

template <typename Sequence, typename T>
Sequence sequenceOver(const std::vector<T>& values) {
    Sequence s{};
    s._maximum = static_cast<std::uint32_t>(values.size());
    s._length = s._maximum;
    s._buffer = const_cast<T*>(values.data());
    s._release = false;
    return s;
}

template <typename T, typename Sequence>
std::vector<T> valuesOf(const Sequence& s) {
    return s._length == 0 ? std::vector<T>() : std::vector<T>(s._buffer, s._buffer + s._length);
}

}  // namespace jorvane::service
