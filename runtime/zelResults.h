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

// Results of the task thread pool.
namespace zel::taskResult {
constexpr int ok = 0;
constexpr int workerNotStarted = 1; // a worker thread could not be started
constexpr int outOfMemory = 2;      // also a failed pool start
constexpr int noRunningWorker = 3;
constexpr int noGroup = 4; // also: worker already running, or the group's workers already made
constexpr int heapFull = 5;
constexpr int heapEmpty = 6;
} // namespace zel::taskResult
