// The marks of the test seam: a small fixed table, looked at only while some instance is marked.
#include "fx/pass_seam.h"

#include <array>

namespace passseam {
namespace {

struct Entry {
  const FXBase* fx = nullptr;
  Reference reference;
};

std::array<Entry, 8> gMarks;
int gMarked = 0;

Entry* Find(const FXBase* fx) {
  for (Entry& e : gMarks)
    if (e.fx == fx) return &e;
  return nullptr;
}

}  // namespace

bool Mark(const FXBase* fx, Reference reference) {
  if (fx == nullptr) return false;
  Forget(fx);
  if (!reference.passes && !reference.directPhysics) return true;
  Entry* free = Find(nullptr);
  if (free == nullptr) return false;
  *free = {fx, reference};
  ++gMarked;
  return true;
}

Reference Of(const FXBase* fx) {
  if (gMarked == 0) return {};
  const Entry* e = Find(fx);
  return e != nullptr ? e->reference : Reference{};
}

void Forget(const FXBase* fx) {
  if (gMarked == 0 || fx == nullptr) return;
  if (Entry* e = Find(fx)) {
    *e = {};
    --gMarked;
  }
}

}  // namespace passseam
