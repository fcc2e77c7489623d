// Speed of reading large text files: a 100 MB GBK file and a 100 MB UTF-8 file, read with
// read_text_file and converted with iconv for comparison, the two in turn over several rounds.
// Prints MB/s (10^6 bytes of input per second) and medians; it asserts nothing.
//
//   vlm_files_bench [size-in-MB] [rounds]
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
#include <vector>

#include "file_text.h"
#include "text_decoders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the fastest of `runs` timings, which a passing disturbance can only slow and never speed
// up. The start value of 1e30 makes the first run always win; with runs 0 it is returned as it is.
double best_seconds(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its argument by value, so sorting leaves the caller's vector alone. For example, {3, 1, 2}
// gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median_of(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const std::size_t n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

// Our read and the anchor's in turn, `rounds` times; prints both medians and their ratio with
// the load average.
void interleaved(const char* what, std::size_t bytes, int rounds, const std::function<void()>& ours, const char* anchor,
                 const std::function<void()>& theirs) {
  // Alternating the two reads every round lets a change in machine load hit both series alike.
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(seconds_of(ours));
    b.push_back(seconds_of(theirs));
  }
  const double ma = median_of(a), mb = median_of(b);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  // A ratio above 1 means ours is faster: ma 0.5 s against mb 1.0 s prints 2.00x, and with 100e6
  // bytes that is 200 vs 100 MB/s.
  std::printf(
      "  %s: %.2fx faster than %s (%.3f s vs %.3f s, %.0f vs %.0f MB/s, medians of %d rounds each, load %.1f %.1f "
      "%.1f)\n",
      what, mb / ma, anchor, ma, mb, bytes / ma / 1e6, bytes / mb / 1e6, rounds, load[0], load[1], load[2]);
}

void report(const char* what, std::size_t bytes, double seconds) {
  std::printf("  %-44s %9.1f MB/s  (%.3f s)\n", what, bytes / seconds / 1e6, seconds);
}

// GBK text like a transcript: GB2312 hanzi in sentences, full-width punctuation, some ASCII
// digits and line breaks.
std::string make_gbk_chunk(std::size_t size) {
  // The fixed seed makes every run produce the same text.
  std::mt19937 random(42);
  std::string out;
  out.reserve(size + 64);
  int in_line = 0;
  while (out.size() < size) {
    const int roll = static_cast<int>(random() % 100);
    if (roll < 88) {
      // The lead byte spans 39 values (0xB0..0xD6) and the trail spans 94 (0xA1..0xFE), so every
      // pair is a two-byte code that decode_gb18030 accepts.
      out += static_cast<char>(0xB0 + random() % 39);  // GB2312 level 1, rows B0..D6
      out += static_cast<char>(0xA1 + random() % 94);
    } else if (roll < 94) {
      out += "\xA3\xAC";  // full-width comma
    } else if (roll < 98) {
      out += static_cast<char>('0' + random() % 10);
    } else {
      out += ' ';
    }
    // Counts pieces, not bytes, so a full stop and line break follow every 40 pieces.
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

std::function<void()> iconv_run(const char* from, const std::string& path) {
  // The command runs through the shell, so each timing includes starting the shell and iconv. The
  // output is discarded.
  const std::string command = std::string("iconv -f ") + from + " -t UTF-8 '" + path + "' > /dev/null";
  return [command] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "iconv failed: %s\n", command.c_str());
  };
}

}  // namespace

int main(int argc, char** argv) {
  using namespace app::files;
  // Decimal megabytes: the default 100 gives 100,000,000 bytes.
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::size_t size = megabytes * 1000 * 1000;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlm_files_bench_XXXXXX";
  // mkdtemp replaces XXXXXX in `pattern` itself, so afterwards pattern holds the created folder's
  // path.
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
  // The is_valid_utf8 figures depend on which path ran, so it is printed with them.
  std::printf("  vector UTF-8 validation: %s\n", utf8_validation_is_vectorised() ? "yes" : "no");

  std::printf("GBK (%zu bytes)\n", gbk.size());
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::size_t out_size = 0;
  interleaved(
      "read_text_file", gbk.size(), rounds,
      [&] {
        auto text = read_text_file(gbk_path);
        if (!text.ok()) std::fprintf(stderr, "read failed: %s\n", text.error().c_str());
        // Read at the end to confirm the decoding produced text.
        out_size = text.ok() ? text.value().size() : 0;
      },
      "iconv -f GBK -t UTF-8", iconv_run("GBK", gbk_path));
  // Times decoding alone, without file reading.
  report("decode_gb18030 in memory", gbk.size(), best_seconds(3, [&] { out_size = decode_gb18030(gbk)->size(); }));

  std::printf("UTF-8 (%zu bytes)\n", utf8.size());
  interleaved(
      "read_text_file", utf8.size(), rounds,
      [&] {
        auto text = read_text_file(utf8_path);
        if (!text.ok()) std::fprintf(stderr, "read failed: %s\n", text.error().c_str());
      },
      "iconv -f UTF-8 -t UTF-8", iconv_run("UTF-8", utf8_path));
  bool valid = false;
  report("is_valid_utf8 in memory", utf8.size(), best_seconds(5, [&] { valid = is_valid_utf8(utf8); }));
  report("is_valid_utf8_scalar in memory", utf8.size(),
         best_seconds(3, [&] { valid = is_valid_utf8_scalar(utf8) && valid; }));
  // Allocated and filled before timing, so memcpy measures copying only.
  std::string copy(utf8.size(), '\0');
  report("memcpy (memory speed, for reference)", utf8.size(),
         best_seconds(5, [&] { std::memcpy(copy.data(), utf8.data(), utf8.size()); }));
  if (!valid || out_size == 0) std::fprintf(stderr, "unexpected decoding result\n");

  std::remove(gbk_path.c_str());
  std::remove(utf8_path.c_str());
  ::rmdir(folder.c_str());
  return 0;
}
