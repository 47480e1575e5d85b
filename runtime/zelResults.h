#pragma once

// Result codes of the thread, event and clock layer.
namespace zel::result {
constexpr int success = 20012;
constexpr int failure = 20013;
constexpr int nothingToDo = 20014; // already done, or no thread or event to act on
constexpr int outOfMemory = 20006;
} // namespace zel::result

// Results of lock and wait calls.
namespace zel::wait {
constexpr int signalled = 0; // acquired or signalled
constexpr int abandoned = 1; // acquired because the previous owner ended without releasing
constexpr int timeout = 2;
constexpr int failed = 3;
constexpr int infinite = -1; // time-out value that waits without limit
} // namespace zel::wait
