// Writes every hostile case into the folder given as the only argument, as <name>.pdf
// (the fuzz targets' seeds are made this way).
#include <fstream>
#include <iostream>

#include "HostilePdfs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_hostile_pdfs <folder>\n";
    return 2;
  }
  for (const hostilepdf::Case& c : hostilepdf::AllCases()) {
    std::string path = std::string(argv[1]) + "/" + c.name + ".pdf";
    std::ofstream out(path, std::ios::binary);
    out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    if (!out) {
      std::cerr << "cannot write " << path << "\n";
      return 1;
    }
    std::cout << path << " " << c.bytes.size() << "\n";
  }
  return 0;
}
