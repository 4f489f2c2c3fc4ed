// Decodes fxhost live's input on a thread of its own into a short queue, so a slow decode never stalls the window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "matte/matte.h"
#include "media/video_input.h"

namespace fxhost {

class DecodeThread {
 public:
  // `source` was opened from `request`; a clip that ends is opened again from it (the input loops).
  // `waitForRoom`: the thread decodes ahead only as far as the queue holds (files, pictures, the demo figure);
  // otherwise a full queue drops its oldest frame, as a camera that delivers in real time must.
  // `matte` (optional, outlives the thread) is put into every frame as it is decoded.
  // `keepUntouched`: each frame also keeps its copy from before the matte (for a background of the input itself).
  DecodeThread(std::unique_ptr<FrameSource> source, const InputRequest& request, size_t capacity, bool waitForRoom,
               Matte* matte = nullptr, bool keepUntouched = false);
  ~DecodeThread();
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

  // The oldest queued frame. With `wait`, blocks until there is one or the input failed; without, returns
  // false at once when the queue is empty. On a failure `error` is set.
  // `untouched`, when the thread keeps them, gets the frame as it was before the matte.
  bool Pop(std::vector<uint8_t>* frame, bool wait, std::string* error, std::vector<uint8_t>* untouched = nullptr);
  // Frames decoded but never shown because the window did not take them in time.
  int64_t Dropped() const { return dropped.load(); }
  // Counts a frame the window wanted but the decoder had not ready.
  void CountLate() { ++dropped; }
  size_t Queued() const;

 private:
  void Run();

  std::unique_ptr<FrameSource> source;
  InputRequest request;
  size_t capacity;
  bool waitForRoom;
  Matte* matte;
  bool keepUntouched;
  mutable std::mutex mutex;
  std::condition_variable changed;
  struct Decoded {
    std::vector<uint8_t> frame, untouched;
  };
  std::deque<Decoded> queue;
  std::string failure;
  bool stopping = false;
  std::atomic<int64_t> dropped{0};
  std::thread worker;
};

}  // namespace fxhost
