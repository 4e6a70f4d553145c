/*
 * Hands each libFuzzer input to runProtocolAnswers; a broken invariant escapes as an exception.
 */
#include <cstddef>
#include <cstdint>

#include "Harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzharness::runProtocolAnswers(data, size);
    return 0;
}
