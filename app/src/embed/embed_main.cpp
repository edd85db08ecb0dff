// orvanta-embed: writes the C++ source that carries files inside the program.
//   orvanta-embed page FOLDER OUT.cpp        the page folder, Brotli-compressed, with the
//                                            script's hash source
//   orvanta-embed blob FILE NAME OUT.cpp     one file's bytes behind the function NAME
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "page_embedding.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "orvanta-embed: %s\n", text.c_str());
  return 1;
}

bool write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvanta::embed;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "page" && argc == 4) {
    auto files = read_page_folder(argv[2]);
    if (!files) return fail(files.error());
    auto source = render_page_source(*files);
    if (!source) return fail(source.error());
    return write_file(argv[3], *source) ? 0 : fail(std::string("cannot write ") + argv[3]);
  }
  if (mode == "blob" && argc == 5) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[2]);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return write_file(argv[4], render_blob_source(argv[3], bytes))
               ? 0
               : fail(std::string("cannot write ") + argv[4]);
  }
  return fail("usage: orvanta-embed page FOLDER OUT.cpp | blob FILE NAME OUT.cpp");
}
