// netconv IN.tflite OUT.qnet [--stats]: converts a segmentation model into the weights table the plugin embeds.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tflite_convert.h"

// Exit status 2 means wrong arguments, 1 a failed read, conversion or write. The whole model is
// held in memory, converted there, and the output path is touched only by the final rename.
int main(int argc, char** argv) {
  const bool stats = argc == 4 && std::strcmp(argv[3], "--stats") == 0;
  if (argc != 3 && !stats) {
    std::cerr << "usage: netconv IN.tflite OUT.qnet [--stats]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "netconv: cannot read " << argv[1] << "\n";
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> table;
  netconv::ConvertStats counts;
  std::string error;
  if (!netconv::ConvertTflite(model.data(), model.size(), table, &counts, &error)) {
    std::cerr << "netconv: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  // Written under a temporary name, so that a failed write leaves no table that looks finished.
  const std::string temporary = std::string(argv[2]) + ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  // Closing before the test matters: buffered bytes may reach the disk only now, and a failure
  // here sets the stream's fail state, which the next line checks.
  out.close();
  if (!out || std::rename(temporary.c_str(), argv[2]) != 0) {
    std::cerr << "netconv: cannot write " << argv[2] << "\n";
    std::remove(temporary.c_str());
    return 1;
  }
  // Statistics come last, so they are printed only for a table that is in place.
  if (stats) {
    std::cout << "operators " << counts.operators << "\n";
    for (const auto& [name, count] : counts.opCounts) std::cout << "  " << name << " " << count << "\n";
    std::cout << "tensors " << counts.tensors << "\nparams " << counts.params << "\nbytes " << table.size() << "\n";
  }
  return 0;
}
