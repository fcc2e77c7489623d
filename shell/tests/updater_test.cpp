// The updater's rules: package signatures made by the real minisign tool, the version gate,
// the https rule, the platform entry, and the executable replacement.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/base64.h"
#include "plugins/updater/fetch.h"
#include "plugins/updater/install.h"
#include "plugins/updater/manifest.h"
#include "plugins/updater/minisign.h"

namespace {

namespace fs = std::filesystem;
using namespace shell::plugins::updater;
using shell::Bytes;
using shell::Json;
using shell::ok;
using shell::Result;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates any earlier content, so only these bytes remain in the file.
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Keys and signatures are passed around as base64 of their whole file text, and that is the form
// the tests hand to the parser.
std::string b64(const std::string& s) {
  return shell::base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Output is discarded and stdin comes from /dev/null, so no command can stop to wait for terminal
// input. The value is std::system's status, zero on success.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

// Returns an empty path if mkdtemp fails, which each caller asserts against.
fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? fs::path(made) : fs::path();
}

// Two key pairs and a package, signed by the minisign tool itself in both formats.
class Minisign : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It generates two key pairs (-f overwrites old ones), writes the
  // package, signs it three times, and keeps the results in the shared static members.
  static void SetUpTestSuite() {
    dir = make_temp_dir("updater-minisign");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(run("minisign -v"), 0) << "the minisign tool (Debian package \"minisign\") is needed";
    for (const char* name : {"maker", "other"}) {
      auto d = dir.string() + "/" + name;
      ASSERT_EQ(run("minisign -G -f -W -p " + d + ".pub -s " + d + ".key"), 0);
    }
    package = std::string(
        "\x7f"
        "ELF stand-in package\n",
        22);
    // The literal above is split after \x7f because a hex escape would otherwise take the
    // following E as a further digit. The package is 22 + 5000 = 5022 bytes, and each filler byte
    // is i × 31 mod 256; for example, i = 9 gives 279 − 256 = 23, so the bytes vary across the
    // file.
    for (int i = 0; i < 5000; ++i) package += static_cast<char>(i * 31 % 256);
    write_bytes(dir / "package", package);
    maker_key = b64(read_text(dir / "maker.pub"));
    other_key = b64(read_text(dir / "other.pub"));
    // -l makes the legacy format and empty flags the prehashed one. Both carry the same trusted
    // comment, with a tab between its fields.
    prehashed = sign("maker", "", "timestamp:1700000000\tfile:package");
    legacy = sign("maker", "-l", "timestamp:1700000000\tfile:package");
    by_other = sign("other", "", "by another key");
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // The .minisig file's text.
  static std::string sign(const std::string& key, const std::string& flags, const std::string& trusted) {
    // The key name and flags become part of the file name, so the three signatures land in
    // package-maker.minisig, package-maker-l.minisig and package-other.minisig without overwriting
    // each other. The single quotes keep the trusted comment's tab and spaces together as one
    // shell word.
    auto sig = dir / ("package-" + key + flags + ".minisig");
    int rc = run("minisign -S " + flags + " -s " + (dir / (key + ".key")).string() + " -m " +
                 (dir / "package").string() + " -x " + sig.string() + " -t '" + trusted + "'");
    EXPECT_EQ(rc, 0);
    return read_text(sig);
  }

  // These static inline members are shared by every test of the suite and are set once in
  // SetUpTestSuite.
  static inline fs::path dir;
  static inline std::string package, maker_key, other_key, prehashed, legacy, by_other;
};

TEST_F(Minisign, SignaturesOfBothFormatsVerify) {
  EXPECT_EQ(maker_key.size(), 152u);  // the published form: base64 of the whole key file
  for (const auto& [file, is_prehashed] : {std::pair{prehashed, true}, std::pair{legacy, false}}) {
    // parse_signature takes base64 of the whole .minisig text and exposes the format flag and the
    // trusted comment.
    auto parsed = parse_signature(b64(file));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().prehashed, is_prehashed);
    EXPECT_EQ(parsed.value().trusted_comment, "timestamp:1700000000\tfile:package");
    auto r = verify_package(as_bytes(package), b64(file), maker_key);
    EXPECT_TRUE(r) << (is_prehashed ? "ED: " : "Ed: ") << r.error();
  }
}

TEST_F(Minisign, TheKeyMayBeGivenAsItsKeyLineAlone) {
  std::string file = read_text(dir / "maker.pub");
  // The key file's first line is its untrusted comment; the text between the first and second
  // newlines is the key line itself.
  std::string line = file.substr(file.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  auto key = parse_public_key(line);
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(verify_package(as_bytes(package), b64(prehashed), line));
}

TEST_F(Minisign, MismatchesAreRefused) {
  auto tampered = package;
  // Flips the lowest bit of byte 2511, the middle of the 5022-byte package.
  tampered[tampered.size() / 2] ^= 0x01;
  auto truncated_text = b64(prehashed);
  // Halving the base64 text cuts the signature file part way, which must be refused as invalid
  // rather than as a mismatch.
  truncated_text.resize(truncated_text.size() / 2);
  // Keeps everything through the second newline, that is, the comment line and the signature line,
  // and drops the trusted comment and what follows it.
  auto two_lines = prehashed.substr(0, prehashed.find('\n', prehashed.find('\n') + 1) + 1);
  auto edited_comment = prehashed;
  // Changes only the trusted comment, so the package signature still matches and the error names
  // the comment.
  edited_comment.replace(edited_comment.find("1700000000"), 10, "1800000000");

  // The key id of the maker's key in front of another key's bytes: the id alone proves nothing.
  auto maker = parse_public_key(maker_key).value();
  auto other = parse_public_key(other_key).value();
  MinisignPublicKey forged = other;
  forged.key_id = maker.key_id;

  struct Case {
    const char* what;
    std::string data, signature;
    std::optional<MinisignPublicKey> key;  // otherwise the maker's key text
    std::string error;
  };
  const std::string mismatch = "the signature of the update does not match the configured public key";
  const std::string invalid = "the signature of the update is not a valid minisign signature";
  const Case cases[] = {
      {"tampered byte, prehashed", tampered, b64(prehashed), {}, mismatch},
      {"tampered byte, legacy", tampered, b64(legacy), {}, mismatch},
      {"one byte missing", package.substr(1), b64(prehashed), {}, mismatch},
      {"signed by another key",
       package,
       b64(by_other),
       {},
       "the update was signed with another key than the configured public key"},
      {"another key under the maker's key id", package, b64(prehashed), forged, mismatch},
      {"truncated signature text", package, truncated_text, {}, invalid},
      {"signature without its trusted comment", package, b64(two_lines), {}, invalid},
      {"edited trusted comment",
       package,
       b64(edited_comment),
       {},
       "the trusted comment of the update's signature does not match the configured public key"},
      {"not base64", package, "%%%", {}, invalid},
      {"empty signature", package, "", {}, invalid},
  };
  for (const auto& c : cases) {
    Result<void> r = ok();
    // A forged key has no text form here. Cases that carry a key object therefore skip the key
    // parsing in verify_package and call verify with the parsed signature.
    if (c.key) {
      auto sig = parse_signature(c.signature);
      ASSERT_TRUE(sig) << c.what;
      r = verify(as_bytes(c.data), sig.value(), *c.key);
    } else {
      r = verify_package(as_bytes(c.data), c.signature, maker_key);
    }
    ASSERT_FALSE(r) << c.what;
    // Each error text tells the causes apart: unreadable signature text, package bytes that do not
    // match, a different key id, or an altered trusted comment.
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

// An empty key gets a message of its own. Every broken key, including a signature file given in
// the key's place, gets the same single message.
TEST_F(Minisign, AMissingOrBrokenPublicKeyRefusesEveryPackage) {
  EXPECT_EQ(verify_package(as_bytes(package), b64(prehashed), "").error(),
            "no public key is configured for checking updates");
  const std::string bad_key = "the configured updater public key is not a valid minisign public key";
  auto cut = read_text(dir / "maker.pub");
  // Drops the last 10 characters of the key file.
  cut.resize(cut.size() - 10);
  for (const std::string& key :
       {b64("untrusted comment: nothing else\n"), b64(cut), std::string("RWQ"), b64(prehashed)})
    EXPECT_EQ(verify_package(as_bytes(package), b64(prehashed), key).error(), bad_key) << key;
}

// A manifest as the feeds publish it, with a package per platform.
Json manifest(const std::string& version) {
  // Supplies the notes and date that the version test later reads back from the release it finds.
  return {{"version", version},
          {"notes", "fa-rocket|快|更快"},
          {"pub_date", "2026-01-15T08:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://feed/linux-x86_64"}, {"signature", "sig-linux"}}},
            {"windows-x86_64", {{"url", "https://feed/windows-x86_64"}, {"signature", "sig-windows"}}}}}};
}

// Versions compare by number, not as text, so 8.10.0 is newer than 8.2.0, and a leading v is
// ignored. A pre-release of a higher patch counts as newer, but 8.2.0-rc.1, a pre-release of the
// running version, is older in semantic version order.
TEST(UpdaterManifest, OnlyANewerVersionIsAnUpdate) {
  const auto current = *shell::parse_semver("8.2.0");
  struct Case {
    const char* version;
    bool update;
  };
  for (auto [version, update] : {Case{"9.0.0", true}, Case{"v9.0.0", true}, Case{"8.2.1", true}, Case{"8.10.0", true},
                                 Case{"8.2.1-beta.1", true}, Case{"8.2.0", false}, Case{"v8.2.0", false},
                                 Case{"8.2.0-rc.1", false}, Case{"8.1.99", false}, Case{"7.9.9", false}}) {
    auto r = release_for(manifest(version), current, "linux-x86_64");
    ASSERT_TRUE(r) << version << ": " << r.error();
    // Finding nothing newer is not an error: the result succeeds and holds an empty optional.
    EXPECT_EQ(r.value().has_value(), update) << version;
  }
  auto found = release_for(manifest("v9.0.0"), current, "linux-x86_64");
  ASSERT_TRUE(found && found.value());
  EXPECT_EQ(found.value()->version, "9.0.0");
  EXPECT_EQ(found.value()->notes, "fa-rocket|快|更快");
  EXPECT_EQ(found.value()->date, "2026-01-15T08:00:00Z");
  // The version is stored without its leading v, while raw keeps the manifest exactly as received.
  EXPECT_EQ(found.value()->raw, manifest("v9.0.0"));
}

// Each malformed manifest gives its own error, which names the missing or bad field.
TEST(UpdaterManifest, MalformedManifestsAreErrors) {
  const auto current = *shell::parse_semver("8.2.0");
  auto without = [](const char* key) {
    auto m = manifest("9.0.0");
    m.erase(key);
    return m;
  };
  auto no_signature = manifest("9.0.0");
  no_signature["platforms"]["linux-x86_64"].erase("signature");
  struct Case {
    Json manifest;
    std::string error;
  };
  const Case cases[] = {
      {Json::array(), "the release manifest is not a JSON object"},
      {without("version"), "the release manifest has no `version`"},
      {manifest("nine"), "the release manifest's version `nine` is not a semantic version"},
      {manifest("9.0"), "the release manifest's version `9.0` is not a semantic version"},
      {without("platforms"), "the release manifest has no `platforms`"},
      {no_signature, "the release manifest's entry for `linux-x86_64` lacks its `url` or `signature`"},
  };
  for (const auto& c : cases) {
    auto r = release_for(c.manifest, current, "linux-x86_64");
    ASSERT_FALSE(r) << c.manifest.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // Nothing newer: the platforms are not consulted.
  auto m = manifest("8.2.0");
  m.erase("platforms");
  EXPECT_TRUE(release_for(m, current, "linux-x86_64"));
}

// platform_key depends on the build's target. On other targets, only the lookup by an explicitly
// given key is checked.
TEST(UpdaterManifest, ThePackageIsTheEntryOfThisBuildsPlatform) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform_key(), "linux-x86_64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(platform_key(), "linux-aarch64");
#endif
  const auto current = *shell::parse_semver("8.2.0");
  for (const char* platform : {"linux-x86_64", "windows-x86_64"}) {
    auto r = release_for(manifest("9.0.0"), current, platform);
    ASSERT_TRUE(r && r.value()) << platform;
    EXPECT_EQ(r.value()->url, std::string("https://feed/") + platform);
    EXPECT_EQ(r.value()->signature, platform == std::string("linux-x86_64") ? "sig-linux" : "sig-windows");
  }
  // A platform without an entry is an error, not the absence of an update.
  auto missing = release_for(manifest("9.0.0"), current, "linux-riscv64");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the release manifest has no package for the platform `linux-riscv64`");
}

// What a verified signature vouches for (its trusted comment) against the manifest entry the
// package came from and the running version.
TEST(UpdaterManifest, ASignatureCountsOnlyForTheFileAndNewerVersionItNames) {
  // check_signed_release reads the trusted comment as tab-separated name:value fields in any
  // order. The file must equal the last path segment of the release URL, with query and fragment
  // ignored. The version must equal the release's version, and a leading v is allowed.
  const auto current = *shell::parse_semver("8.2.0");
  auto release = [](const char* version, const char* url) {
    Release r;
    r.version = version;
    r.url = url;
    return r;
  };
  const std::string signed_9 = "timestamp:1700000000\tfile:vlm_rec-9.0.0\tversion:9.0.0";
  struct Case {
    const char* what;
    std::string comment;
    Release release;
    std::string error;  // "" for accepted
  } cases[] = {
      {"the release it was made for", signed_9, release("9.0.0", "https://feed/packages/vlm_rec-9.0.0"), ""},
      {"the same, the address with a query", signed_9, release("9.0.0", "https://feed/vlm_rec-9.0.0?via=cdn#x"), ""},
      {"the same, the fields in another order", "version:v9.0.0\tfile:vlm_rec-9.0.0",
       release("9.0.0", "https://feed/vlm_rec-9.0.0"), ""},
      {"an older release under a newer manifest", "timestamp:1600000000\tfile:vlm_rec-7.0.0\tversion:7.0.0",
       release("9.0.0", "https://feed/packages/vlm_rec-7.0.0"),
       "the update's signature was made for version 7.0.0, not for 9.0.0 that the manifest names"},
      {"another file", signed_9, release("9.0.0", "https://feed/packages/vlm_rec-9.0.0-debug"),
       "the update's signature was made for the file `vlm_rec-9.0.0`, not for `vlm_rec-9.0.0-debug` that the "
       "manifest names"},
      {"a release signed as the running one", "file:vlm_rec-8.2.0\tversion:8.2.0",
       release("8.2.0", "https://feed/vlm_rec-8.2.0"),
       "the update's version 8.2.0 is not newer than the running version 8.2.0"},
      {"an old release under its own manifest", "file:vlm_rec-7.0.0\tversion:7.0.0",
       release("7.0.0", "https://feed/vlm_rec-7.0.0"),
       "the update's version 7.0.0 is not newer than the running version 8.2.0"},
      {"a signature that names no version", "timestamp:1700000000\tfile:vlm_rec-9.0.0",
       release("9.0.0", "https://feed/vlm_rec-9.0.0"),
       "the update's signature does not name the file and version it was made for"},
      {"a signature that names nothing", "signed by the maker", release("9.0.0", "https://feed/vlm_rec-9.0.0"),
       "the update's signature does not name the file and version it was made for"},
  };
  // The older release under a newer manifest fails on the version match, not on age. This shows
  // that the match with the manifest is checked before the comparison with the running version.
  for (const auto& c : cases) {
    auto r = check_signed_release(c.comment, c.release, current);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.what;
  }
}

// Only the https scheme, in any letter case and followed by //, is accepted. One insecure endpoint
// anywhere in the list refuses the whole list, and allow_insecure lets plain http through.
TEST(UpdaterEndpoints, EveryEndpointMustBeHttps) {
  const std::string refused = "The configured updater endpoint must use a secure protocol like `https`.";
  // The message must equal the exported constant, so any caller comparing against
  // insecure_endpoint_text sees the same text.
  EXPECT_EQ(refused, insecure_endpoint_text);
  struct Case {
    std::vector<std::string> endpoints;
    bool allow_insecure;
    bool accepted;
  };
  const Case cases[] = {
      {{"https://127.0.0.1:18604/feed/updater.json", "https://127.0.0.1:18605/feed/updater.json"}, false, true},
      {{"HTTPS://Feed.example/updater.json"}, false, true},
      {{"https://a/updater.json", "http://b/updater.json"}, false, false},
      {{"http://a/updater.json", "https://b/updater.json"}, false, false},
      {{"ftp://a/updater.json"}, false, false},
      {{"httpsx://a/updater.json"}, false, false},
      {{"https:a/updater.json"}, false, false},
      {{"updater.json"}, false, false},
      {{"http://a/updater.json"}, true, true},
  };
  for (const auto& c : cases) {
    auto r = check_endpoints(c.endpoints, c.allow_insecure);
    EXPECT_EQ(r.ok(), c.accepted) << c.endpoints.back();
    if (!c.accepted) {
      EXPECT_EQ(r.error(), refused);
    }
  }
  // An empty list is refused with its own message, whatever allow_insecure says.
  EXPECT_EQ(check_endpoints({}, false).error(), "no updater endpoints are configured");
}

class ReplaceExecutable : public ::testing::Test {
 protected:
  // The target gets mode 0750, so the test can check that the replacement carries the mode over
  // instead of applying a default.
  void SetUp() override {
    dir = make_temp_dir("updater-install");
    ASSERT_FALSE(dir.empty());
    target = dir / "vlm_rec";
    write_bytes(target, "old program");
    ASSERT_EQ(chmod(target.c_str(), 0750), 0);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
  fs::path dir, target;
};

TEST_F(ReplaceExecutable, RenamesTheNewFileOverTheOldKeepingItsMode) {
  // A second name for the old file stands for the process still running it: it must keep the
  // old bytes, which only a rename (not writing into the file) gives.
  ASSERT_EQ(link(target.c_str(), (dir / "running").c_str()), 0);
  auto r = replace_executable(as_bytes("new program"), target);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(target), "new program");
  EXPECT_EQ(read_text(dir / "running"), "old program");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // Masking with 07777 compares the permission bits together with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(entries(), 2u);  // no temporary file left behind
}

TEST_F(ReplaceExecutable, FailuresLeaveTheOldProgram) {
  EXPECT_EQ(replace_executable({}, target).error(), "the update package is empty");
  // For a missing target, the system's error text and its number are appended in parentheses.
  auto missing = replace_executable(as_bytes("new"), dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to install the update: No such file or directory (os error 2)");
  {
    // A write the system refuses half way, for every user root included: a file size limit
    // below the package's size.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
    // ending the test process.
    auto* old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Four bytes is below the 13 bytes of "a new program", so the write is refused part way
    // through.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto refused = replace_executable(as_bytes("a new program"), target);
    // The limit and the handler are restored before the checks, so a failed assertion cannot leave
    // them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(os error 27)"), std::string::npos) << refused.error();
  }
  EXPECT_EQ(read_text(target), "old program");
  // One entry remains: the old program alone, with no partial temporary file.
  EXPECT_EQ(entries(), 1u);
}

TEST(RunningExecutable, IsThisTestProgram) {
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error();
  // running_executable resolves the file of this process, which is the test binary named
  // shell_tests.
  EXPECT_EQ(exe.value().filename(), "shell_tests");
  EXPECT_TRUE(fs::is_regular_file(exe.value()));
}

}  // namespace

namespace {

// A one-reply HTTP server on 127.0.0.1: every connection gets `reply` and is closed.
class OneReplyServer {
 public:
  // The zeroed address has port 0, so the kernel picks a free loopback port, which getsockname
  // reads back. The thread reads once, up to 4096 bytes of request, sends the reply with
  // MSG_NOSIGNAL so a departed client raises no SIGPIPE, closes the connection, and loops until
  // accept fails.
  explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // Shutting down the listening socket makes the blocked accept fail, which ends the thread's loop
  // so the join can return.
  ~OneReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // The URL is plain http, which is why the fetch tests turn https_only off.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }

 private:
  std::string reply_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
};

// A package larger than the limit is refused, whether its length is announced or not, and
// nothing of it is kept; one within the limit arrives whole.
TEST(UpdaterFetch, ARepliesBodyIsBoundedBySize) {
  // With Content-Length the size is known from the header; without it the body runs until the
  // connection closes. Either way, a 5000-byte body over a 1000-byte limit is refused with the
  // same message, and a limit equal to the size, 5000, takes the body whole.
  const std::string body(5000, 'p');
  const std::string announced = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + body;
  const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
  for (const std::string& reply : {announced, unannounced}) {
    OneReplyServer server(reply);
    FetchOptions options;
    options.https_only = false;
    options.max_bytes = 1000;
    auto refused = http_get(server.url(), options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the reply from " + server.url() + " is larger than 1000 bytes");
    options.max_bytes = 5000;
    auto taken = http_get(server.url(), options);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken.value().body.size(), 5000u);
  }
}

// A server on 127.0.0.1 that answers every request with `head`, then sends `body` a piece every
// `gap`, and sends nothing more after `stop_after` bytes, until it is destroyed.
class TricklingServer {
 public:
  // Serves a single connection. After the head it sends one body byte per gap until it reaches
  // stop_after or the end of the body, then keeps the connection open and silent until destroyed.
  // Waiting on the condition variable instead of sleeping lets the destructor end a gap at once.
  TricklingServer(std::string head, std::string body, std::chrono::milliseconds gap, std::size_t stop_after)
      : head_(std::move(head)), body_(std::move(body)), gap_(gap), stop_after_(stop_after) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      (void)::send(c, head_.data(), head_.size(), MSG_NOSIGNAL);
      std::unique_lock lock(mutex_);
      for (std::size_t sent = 0; !stopping_;) {
        if (sent < stop_after_ && sent < body_.size()) {
          (void)::send(c, body_.data() + sent, 1, MSG_NOSIGNAL);
          ++sent;
        }
        wake_.wait_for(lock, gap_, [this] { return stopping_; });
      }
      ::close(c);
    });
  }
  // stopping_ is set under the mutex before notifying, so the thread's wait cannot miss it.
  // Shutting down the listening socket frees an accept that is still waiting if no client ever
  // came.
  ~TricklingServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed"; }

 private:
  std::string head_, body_;
  std::chrono::milliseconds gap_;
  std::size_t stop_after_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// A reply that keeps coming a byte at a time is cut at the whole request's bound; one that
// stops coming is cut once nothing has arrived for the stall bound.
TEST(UpdaterFetch, ARequestIsBoundedInTimeAndADownloadThatStallsFails) {
  const std::string body(200, 'm');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\nConnection: close\r\n\r\n";
  {
    // 200 bytes at 200 ms each would take 40 s. The 1000 ms bound on the whole request cuts this
    // short, and the message states the bound in seconds.
    TricklingServer trickling(head, body, std::chrono::milliseconds(200), body.size());
    FetchOptions options;
    options.https_only = false;
    options.timeout_ms = 1000;
    auto r = http_get(trickling.url(), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the request to " + trickling.url() + " did not finish within 1 second");
  }
  {
    // The first 100 bytes arrive 1 ms apart, then nothing more comes. After 2000 ms without data
    // the download fails, and by then the progress callback has counted exactly those 100 bytes.
    TricklingServer stalling(head, body, std::chrono::milliseconds(1), 100);
    FetchOptions options;
    options.https_only = false;
    options.stall_timeout_ms = 2000;
    std::size_t received = 0;
    FetchProgress progress;
    progress.chunk = [&](std::size_t n) { received += n; };
    auto r = http_get(stalling.url(), options, progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the download from " + stalling.url() + " made no progress for 2 seconds");
    EXPECT_EQ(received, 100u);
  }
  // A reply that keeps coming, however slowly, is not a stall.
  {
    // 200 bytes sent 1 ms apart finish in about 200 ms, far below the 2000 ms stall bound, so the
    // reply arrives whole.
    TricklingServer slow(head, body, std::chrono::milliseconds(1), body.size());
    FetchOptions options;
    options.https_only = false;
    options.stall_timeout_ms = 2000;
    auto r = http_get(slow.url(), options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().body.size(), body.size());
  }
}

}  // namespace
