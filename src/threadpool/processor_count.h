#pragma once

namespace orvanta::threadpool {

/// The number of worker threads a pool gets by default: the value of the environment
/// variable NUMBER_OF_PROCESSORS (`numberOfProcessorsEnv`, may be null) when it is a positive
/// decimal integer, else `hardwareConcurrency`; at least 1.
[[nodiscard]] int processorCountFrom(const char* numberOfProcessorsEnv,
                                     unsigned hardwareConcurrency) noexcept;

/// `processorCountFrom` of this process's environment and hardware, read once.
[[nodiscard]] int processorCount();

}  // namespace orvanta::threadpool
