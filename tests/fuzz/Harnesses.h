#pragma once

#include <cstddef>
#include <cstdint>

// Each harness runs one fuzzer input and throws fuzzharness::InvariantBroken
// when the code under test breaks a promise; any other escaping exception is
// a fault as well. The fuzzer entry points and the replay test call them.
namespace fuzzharness {

// The protocol's answer path: init, then a run of exchanges whose answers
// (and device failures) come from the input.
void runProtocolAnswers(const std::uint8_t* data, std::size_t size);

// The configuration reader, the record readers and loading, over the input
// as file contents.
void runConfigReader(const std::uint8_t* data, std::size_t size);

// The virtual arm's frame decoder over the input as line bytes.
void runFrameDecoder(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzharness
