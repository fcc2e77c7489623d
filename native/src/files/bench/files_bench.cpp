// Speed of reading large text files: a 100 MB GBK file and a 100 MB UTF-8 file, read with
// read_text_file and converted with iconv for comparison. Prints MB/s (10^6 bytes of input per
// second, best of several runs); it asserts nothing.
//
//   vlm_files_bench [size-in-MB]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "file_text.h"
#include "text_decoders.h"

namespace {

using Clock = std::chrono::steady_clock;

double best_seconds(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void report(const char* what, std::size_t bytes, double seconds) {
  std::printf("  %-44s %9.1f MB/s  (%.3f s)\n", what, bytes / seconds / 1e6, seconds);
}

// GBK text like a transcript: GB2312 hanzi in sentences, full-width punctuation, some ASCII
// digits and line breaks.
std::string make_gbk_chunk(std::size_t size) {
  std::mt19937 random(42);
  std::string out;
  out.reserve(size + 64);
  int in_line = 0;
  while (out.size() < size) {
    const int roll = static_cast<int>(random() % 100);
    if (roll < 88) {
      out += static_cast<char>(0xB0 + random() % 39);  // GB2312 level 1, rows B0..D6
      out += static_cast<char>(0xA1 + random() % 94);
    } else if (roll < 94) {
      out += "\xA3\xAC";  // full-width comma
    } else if (roll < 98) {
      out += static_cast<char>('0' + random() % 10);
    } else {
      out += ' ';
    }
    if (++in_line == 40) {
      out += "\xA1\xA3\n";  // ideographic full stop
      in_line = 0;
    }
  }
  return out;
}

bool write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return out.good();
}

double iconv_seconds(const char* from, const std::string& path) {
  const std::string command = std::string("iconv -f ") + from + " -t UTF-8 '" + path + "' > /dev/null";
  return best_seconds(3, [&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "iconv failed: %s\n", command.c_str());
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace app::files;
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::size_t size = megabytes * 1000 * 1000;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlm_files_bench_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const std::string gbk_path = folder + "/text-gbk.txt";
  const std::string utf8_path = folder + "/text-utf8.txt";

  // 4 MB of distinct text, repeated to the full size.
  const std::string chunk = make_gbk_chunk(4 * 1000 * 1000);
  std::string gbk;
  gbk.reserve(size + chunk.size());
  while (gbk.size() < size) gbk += chunk;
  gbk.resize(size);
  while (!gbk.empty() && static_cast<unsigned char>(gbk.back()) >= 0x80) gbk.pop_back();
  std::string utf8 = *decode_gb18030(gbk);
  utf8.resize(std::min(utf8.size(), size));
  while (!utf8.empty() && (static_cast<unsigned char>(utf8.back()) & 0xC0) == 0x80) utf8.pop_back();
  if (!utf8.empty() && static_cast<unsigned char>(utf8.back()) >= 0xC0) utf8.pop_back();
  if (!write_file(gbk_path, gbk) || !write_file(utf8_path, utf8)) {
    std::fprintf(stderr, "cannot write the test files in %s\n", folder.c_str());
    return 1;
  }

  std::printf("vlm_files_bench: %.0f MB GBK file, %.0f MB UTF-8 file in %s\n", gbk.size() / 1e6, utf8.size() / 1e6,
              folder.c_str());
  std::printf("  vector UTF-8 validation: %s\n", utf8_validation_is_vectorised() ? "yes" : "no");

  std::printf("GBK (%zu bytes)\n", gbk.size());
  std::size_t out_size = 0;
  const double gbk_read = best_seconds(3, [&] {
    auto text = read_text_file(gbk_path);
    if (!text.ok()) std::fprintf(stderr, "read failed: %s\n", text.error().c_str());
    out_size = text.ok() ? text.value().size() : 0;
  });
  report("read_text_file", gbk.size(), gbk_read);
  report("decode_gb18030 in memory", gbk.size(), best_seconds(3, [&] { out_size = decode_gb18030(gbk)->size(); }));
  const double gbk_iconv = iconv_seconds("GBK", gbk_path);
  report("iconv -f GBK -t UTF-8", gbk.size(), gbk_iconv);
  std::printf("  read_text_file / iconv: %.2fx\n", gbk_iconv / gbk_read);

  std::printf("UTF-8 (%zu bytes)\n", utf8.size());
  const double utf8_read = best_seconds(3, [&] {
    auto text = read_text_file(utf8_path);
    if (!text.ok()) std::fprintf(stderr, "read failed: %s\n", text.error().c_str());
  });
  report("read_text_file", utf8.size(), utf8_read);
  bool valid = false;
  report("is_valid_utf8 in memory", utf8.size(), best_seconds(5, [&] { valid = is_valid_utf8(utf8); }));
  report("is_valid_utf8_scalar in memory", utf8.size(),
         best_seconds(3, [&] { valid = is_valid_utf8_scalar(utf8) && valid; }));
  std::string copy(utf8.size(), '\0');
  report("memcpy (memory speed, for reference)", utf8.size(),
         best_seconds(5, [&] { std::memcpy(copy.data(), utf8.data(), utf8.size()); }));
  const double utf8_iconv = iconv_seconds("UTF-8", utf8_path);
  report("iconv -f UTF-8 -t UTF-8", utf8.size(), utf8_iconv);
  std::printf("  read_text_file / iconv: %.2fx\n", utf8_iconv / utf8_read);
  if (!valid || out_size == 0) std::fprintf(stderr, "unexpected decoding result\n");

  std::remove(gbk_path.c_str());
  std::remove(utf8_path.c_str());
  ::rmdir(folder.c_str());
  return 0;
}
