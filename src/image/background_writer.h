// Writes one block at a time on a thread of its own, so that the run can
// convert the next block while the last one is being written: the two cores
// of a small machine then share the work, and converting costs no time of
// its own.
#ifndef FITSFLOAT_IMAGE_BACKGROUND_WRITER_H_
#define FITSFLOAT_IMAGE_BACKGROUND_WRITER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/files.h"
#include "platform/status.h"

namespace fitsfloat {

class BackgroundWriter {
 public:
  explicit BackgroundWriter(File& file);
  // Waits for the write under way.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits for the write under way, then starts writing `data` at `offset`;
  // `data` must stay as it is until the next call to write or finish. Returns
  // the outcome of the write it waited for; after a failure it starts no
  // further write and keeps returning that failure.
  Status write(uint64_t offset, std::string_view data);

  // Waits for the write under way and returns the first failure, if any.
  Status finish();

 private:
  void run();
  Status waitForIdle(std::unique_lock<std::mutex>& lock);

  File& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool stopping_ = false;
  uint64_t offset_ = 0;
  std::string_view data_;
  Status failure_ = Status::OK();
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_BACKGROUND_WRITER_H_
