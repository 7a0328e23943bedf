/*
 * A mutex-guarded one-block slot passes work to the writing thread: write fills it and sets busy_,
 * run empties it and clears busy_, and both sides wait on the same condition variable.
 */
#include "image/background_writer.h"

namespace fitsfloat {

BackgroundWriter::BackgroundWriter(File& file) : file_(file), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    waitForIdle(lock);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Status BackgroundWriter::waitForIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !busy_; });
  return failure_;
}

Status BackgroundWriter::write(uint64_t offset, std::string_view data) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Status status = waitForIdle(lock);
    if (!status.ok()) return status;
    offset_ = offset;
    data_ = data;
    busy_ = true;
  }
  changed_.notify_all();
  return Status::OK();
}

Status BackgroundWriter::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  return waitForIdle(lock);
}

void BackgroundWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    if (!busy_) return;
    // Unlocked during the slow write, so the caller can go on converting; offset_ and data_ hold
    // still because write waits for busy_ to clear before replacing them.
    lock.unlock();
    Status status = file_.writeAt(offset_, data_);
    lock.lock();
    if (!status.ok()) failure_ = status;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace fitsfloat
