// The sticker swarm effect: stickers that cling to the people, gather on motion and ride the body.
#pragma once

#include "frame/effect_base.h"

class IMAG_Glimmerdrift : public ffglqs::Effect {
 public:
  IMAG_Glimmerdrift();
  ~IMAG_Glimmerdrift() override;
};
