// The decode thread: pulls frames from a FrameSource ahead of the window, loops clips, drops when behind.
#include "live/live_decoder.h"

namespace fxhost {

// A worker thread fills a bounded queue and the window empties it through Pop. One mutex guards
// the queue, the failure text and the stop flag, and one condition variable wakes both sides.
// Decoding and the matte run outside the lock, so Pop never waits for them to release it.
DecodeThread::DecodeThread(std::unique_ptr<FrameSource> s, const InputRequest& r, size_t c, bool w, Matte* m, bool k)
    : source(std::move(s)), request(r), capacity(c), waitForRoom(w), matte(m), keepUntouched(k) {
  worker = std::thread([this] { Run(); });
}

DecodeThread::~DecodeThread() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stopping = true;
  }
  changed.notify_all();
  worker.join();
}

size_t DecodeThread::Queued() const {
  std::lock_guard<std::mutex> lock(mutex);
  return queue.size();
}

void DecodeThread::Run() {
  std::vector<uint8_t> frame, untouched;
  std::string error;
  for (;;) {
    if (!source->Next(&frame, &error)) {
      // A clip that ended starts again; a failure ends the thread and is reported by Pop.
      if (error.empty()) source = OpenSource(request, &error);
      // The matte starts over with the reopened clip, before its first frame is applied.
      if (source && error.empty() && matte) matte->Rewind(&error);
      if (!source || !error.empty() || !source->Next(&frame, &error)) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = error.empty() ? "the input gave no frame after looping" : error;
        changed.notify_all();
        return;
      }
    }
    if (keepUntouched) untouched = frame;
    if (matte && !matte->Apply(&frame, &error)) {
      std::lock_guard<std::mutex> lock(mutex);
      failure = error;
      changed.notify_all();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (waitForRoom) changed.wait(lock, [&] { return stopping || queue.size() < capacity; });
    if (stopping) return;
    // Reached only without waitForRoom: with capacity 3 and three frames queued, the oldest goes
    // and the new one makes three again.
    if (queue.size() >= capacity) {
      queue.pop_front();
      ++dropped;
    }
    queue.push_back({std::move(frame), std::move(untouched)});
    changed.notify_all();
  }
}

bool DecodeThread::Pop(std::vector<uint8_t>* frame, bool wait, std::string* error, std::vector<uint8_t>* untouched) {
  std::unique_lock<std::mutex> lock(mutex);
  if (wait) changed.wait(lock, [&] { return !queue.empty() || !failure.empty(); });
  // Queued frames are handed out before a failure is reported.
  if (queue.empty()) {
    if (!failure.empty()) *error = failure;
    return false;
  }
  *frame = std::move(queue.front().frame);
  if (untouched) *untouched = std::move(queue.front().untouched);
  queue.pop_front();
  changed.notify_all();
  return true;
}

}  // namespace fxhost
