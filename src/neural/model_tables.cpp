// Hands out the model tables that the build embedded as arrays (cmake/EmbedBinary.cmake).
#include "neural/model_tables.h"

#include "model_table_data.h"

namespace neural {

TableBytes SquareModelTable() { return {kSquareModelTable, kSquareModelTableSize}; }

TableBytes LandscapeModelTable() { return {kLandscapeModelTable, kLandscapeModelTableSize}; }

}  // namespace neural
