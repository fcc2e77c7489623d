#pragma once
// Whole-file text reading and writing for the read_file and write_file commands: decoding of the
// encodings text documents arrive in, and safe replacement of a file's content.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "os/error.h"

namespace app::files {

// The refusal for bytes that no candidate encoding decodes cleanly.
inline constexpr std::string_view kUnknownEncodingText = "无法识别文件编码格式";

// The refusals of read_text_file for what is not a regular file, or one too large to hold.
inline constexpr std::string_view kNotRegularText = "not a regular file";
inline constexpr std::string_view kTooLargeText = "the file is too large to read";
inline constexpr std::uint64_t kMaxTextFileSize = std::uint64_t{1} << 30;

// Decodes a whole file's bytes to UTF-8 text. Valid UTF-8 is taken as it is, less one leading
// byte-order mark. Anything else is decoded by its byte-order mark (UTF-8, UTF-16LE, UTF-16BE)
// when it starts with one, and otherwise as gb18030, then as windows-1252, which accepts every
// byte. std::nullopt means the encoding is not recognised (kUnknownEncodingText).
std::optional<std::string> decode_text(std::string_view bytes);

// Reads the whole file and decodes it with decode_text. Errors: os_error_text of the failing
// call, or kUnknownEncodingText. A relative path is taken from the working folder; links are
// followed as write_text_file follows them.
shell::Result<std::string> read_text_file(const std::string& path);

// Replaces the file's content with EF BB BF followed by `content`. The bytes go to a temporary
// file in the target's folder, are flushed to disk and then renamed over the target, so a
// failure at any point leaves the old file as it was. A symbolic link is followed and the file it
// names is replaced, except one that another user planted in a shared folder (refused with
// EACCES, as the kernel's protected-links rule has it); an existing file keeps its permission bits. A missing folder is
// an error and nothing is created. Errors: os_error_text of the failing call.
shell::Result<void> write_text_file(const std::string& path, std::string_view content);

// The C library's description of errno value `err`, then " (os error N)".
using shell::os::os_error_text;

}  // namespace app::files
