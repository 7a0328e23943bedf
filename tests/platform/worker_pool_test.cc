// The system's worker pool: every task done once, its reports whole and in
// its order, the end told after the last of them; and, on POSIX, where
// workers are processes, a stop that ends them and the interrupts caught.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

namespace fitsfloat {
namespace {

// Reports of several workers would interleave in these if a report were not
// kept whole; the last is longer than a report carries.
std::string partText(size_t task, int part) {
  const size_t length = part == 2 ? WorkerPool::kMaxReportText + 10 : 1000 + 1000 * part;
  std::string text = std::to_string(task) + ":";
  text.resize(length, static_cast<char>('a' + task % 26));
  return text;
}

// Takes every report until the pool tells that all workers have ended.
std::map<size_t, std::vector<WorkerPool::Report>> takeAll(WorkerPool& pool) {
  std::map<size_t, std::vector<WorkerPool::Report>> byTask;
  for (;;) {
    WorkerPool::Report report;
    switch (pool.wait(1000, &report)) {
      case WorkerPool::Event::kReport:
        byTask[report.task].push_back(report);
        break;
      case WorkerPool::Event::kQuiet:
        break;
      case WorkerPool::Event::kInterrupted:
        ADD_FAILURE() << "an interrupt nobody made";
        break;
      case WorkerPool::Event::kAllEnded:
        return byTask;
    }
  }
}

TEST(WorkerPool, RunsEveryTaskOnceAndHandsOnItsReportsWholeAndInOrder) {
  const struct {
    int workers;
    size_t tasks;
  } kCases[] = {
      {1, 5},   // one worker does them all in turn
      {4, 40},  // workers report at once
      {8, 3},   // more workers than tasks
      {3, 0},   // nothing to do: the end, and no report
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.tasks) + " tasks");
    std::unique_ptr<WorkerPool> pool;
    ASSERT_TRUE(WorkerPool::start(
                    c.workers, c.tasks,
                    [](size_t task, WorkerPool::Reporter& reporter) {
                      for (int part = 0; part < 3; ++part) {
                        reporter.send({task, part, partText(task, part)});
                      }
                    },
                    &pool)
                    .ok());
    const auto byTask = takeAll(*pool);
    ASSERT_EQ(byTask.size(), c.tasks);
    for (const auto& [task, reports] : byTask) {
      SCOPED_TRACE("task " + std::to_string(task));
      ASSERT_LT(task, c.tasks);
      ASSERT_EQ(reports.size(), 3u);
      for (int part = 0; part < 3; ++part) {
        EXPECT_EQ(reports[part].kind, part);
        EXPECT_TRUE(reports[part].text ==
                    partText(task, part).substr(0, WorkerPool::kMaxReportText));
      }
    }
    // The end stays told.
    WorkerPool::Report report;
    EXPECT_EQ(pool->wait(0, &report), WorkerPool::Event::kAllEnded);
  }
}

#ifndef _WIN32
// A task that tells its start and then never ends by itself.
void startAndHang(size_t task, WorkerPool::Reporter& reporter) {
  reporter.send({task, 0, "started"});
  std::promise<void>().get_future().wait();
}

// Waits for `count` reports, which must come before anything else.
std::vector<size_t> tasksStarted(WorkerPool& pool, size_t count) {
  std::vector<size_t> tasks;
  while (tasks.size() < count) {
    WorkerPool::Report report;
    const WorkerPool::Event event = pool.wait(1000, &report);
    if (event == WorkerPool::Event::kQuiet) continue;
    EXPECT_EQ(event, WorkerPool::Event::kReport);
    if (event != WorkerPool::Event::kReport) break;
    tasks.push_back(report.task);
  }
  return tasks;
}

TEST(WorkerPool, StopEndsTheWorkersAtTheirTasksAndStartsNoOther) {
  std::unique_ptr<WorkerPool> pool;
  ASSERT_TRUE(WorkerPool::start(2, 10, startAndHang, &pool).ok());
  std::vector<size_t> started = tasksStarted(*pool, 2);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<size_t>{0, 1}));
  // Returns only once both workers have ended: their tasks never would.
  pool->stop();
  WorkerPool::Report report;
  EXPECT_EQ(pool->wait(1000, &report), WorkerPool::Event::kAllEnded);
}

TEST(WorkerPool, AnInterruptIsToldWithItsExitCodeAndItsHandlerGivenBack) {
  const struct {
    int signal;
    int exitCode;
  } kCases[] = {
      {SIGINT, 130},  // Ctrl+C
      {SIGTERM, 143},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.signal);
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(c.signal, nullptr, &before), 0);
    {
      std::unique_ptr<WorkerPool> pool;
      ASSERT_TRUE(WorkerPool::start(1, 3, startAndHang, &pool).ok());
      EXPECT_EQ(tasksStarted(*pool, 1), std::vector<size_t>{0});
      // Handled before raise() returns: the pool's next wait tells it.
      ASSERT_EQ(::raise(c.signal), 0);
      WorkerPool::Report report;
      EXPECT_EQ(pool->wait(1000, &report), WorkerPool::Event::kInterrupted);
      EXPECT_EQ(pool->interruptExitCode(), c.exitCode);
      pool->stop();
      EXPECT_EQ(pool->wait(1000, &report), WorkerPool::Event::kAllEnded);
    }
    struct sigaction after = {};
    ASSERT_EQ(::sigaction(c.signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}
#endif

}  // namespace
}  // namespace fitsfloat
