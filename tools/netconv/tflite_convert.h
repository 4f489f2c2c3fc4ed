// Converts a TensorFlow Lite segmentation model into the weights table the plugin embeds (net_table.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace netconv {

// What the converter found in the .tflite file, for reports and tests.
struct ConvertStats {
  int operators = 0;                   // every operator of the graph, DEQUANTIZE included
  std::map<std::string, int> opCounts; // by TensorFlow Lite name ("CONV_2D", ...; a custom op by its own name)
  int tensors = 0;                     // activation tensors in the table
  size_t params = 0;                   // float16 values in the table
};

// Reads the model in `tflite` and writes the table to `table`. False, with a message naming the operator and its
// index, on anything the table cannot express; `table` is then empty.
bool ConvertTflite(const uint8_t* tflite, size_t size, std::vector<uint8_t>& table, ConvertStats* stats,
                   std::string* error);

}  // namespace netconv
