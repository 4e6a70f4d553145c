#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ZVK {

// The models read their inputs by index; a short vector is refused before
// anything is read.
template <class Container>
void requireAtLeast(const Container& values, std::size_t needed, const char* operation,
                    const char* what) {
    if (values.size() < needed) {
        throw std::invalid_argument(std::string(operation) + ": " + what + " holds " +
                                    std::to_string(values.size()) + " values, needs " +
                                    std::to_string(needed));
    }
}

}  // namespace ZVK
