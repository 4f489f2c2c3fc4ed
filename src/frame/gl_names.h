// Whether releases may delete GL names now: not while an instance is released away from its own context.
#pragma once

namespace ffglex {

// True unless a ScopedForgetNames is alive on this thread.
bool DeletesAllowed();

// While alive, owners that release drop their names without GL calls. Names belong to one context (textures
// and programs to its share group): deleted from another context, the same numbers name that context's live
// objects. What is forgotten dies with its own context.
class ScopedForgetNames {
 public:
  ScopedForgetNames();
  ~ScopedForgetNames();
  ScopedForgetNames(const ScopedForgetNames&) = delete;
  ScopedForgetNames& operator=(const ScopedForgetNames&) = delete;

 private:
  bool previous;
};

}  // namespace ffglex
