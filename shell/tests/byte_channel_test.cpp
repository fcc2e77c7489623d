// The byte channel's bookkeeping without a server: which origin may reach a transfer, how an
// upload's pieces complete it or fail it for good, and when a download is spent.
#include "core/byte_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>

namespace {

using shell::ByteChannel;

// A file of its own that is gone from the folder the moment it is open.
shell::os::UniqueFd open_temp() {
  std::string path = (std::filesystem::temp_directory_path() / "byte_channel_XXXXXX").string();
  // mkstemp replaces the XXXXXX in the buffer in place and returns the open descriptor, which
  // UniqueFd then owns.
  int fd = ::mkstemp(path.data());
  return shell::os::UniqueFd(fd);
}

// Only "at=" followed by one or more decimal digits is accepted; 18446744073709551616 is 2^64, one
// more than uint64 can hold, so it is refused rather than wrapped.
TEST(ByteChannelTest, APieceOffsetIsAtFollowedByDigitsOnly) {
  struct Case {
    const char* query;
    std::optional<std::uint64_t> offset;
  } cases[] = {
      {"at=0", 0},
      {"at=1048576", 1048576},
      {"at=", std::nullopt},
      {"at=-1", std::nullopt},
      {"at=1x", std::nullopt},
      {"", std::nullopt},
      {"x=1", std::nullopt},
      {"at=18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::piece_offset(c.query), c.offset) << c.query;
}

TEST(ByteChannelTest, OnlyTheProgramsOwnPageReachesATransfer) {
  boost::asio::io_context io;
  auto channel = std::make_shared<ByteChannel>(io);
  // Until a page origin is set, no origin is admitted; a request without an origin (nullopt) is
  // never admitted.
  EXPECT_FALSE(channel->admits("vlm://localhost")) << "no page origin set yet";
  channel->set_page_origin("vlm://localhost");
  EXPECT_TRUE(channel->admits("vlm://localhost"));
  EXPECT_FALSE(channel->admits("http://127.0.0.1:1"));
  EXPECT_FALSE(channel->admits(std::nullopt));
  // The CORS header names exactly the page origin that was set.
  EXPECT_NE(channel->cors_fields().find("Access-Control-Allow-Origin: vlm://localhost\r\n"), std::string::npos);
}

TEST(ByteChannelTest, AnUploadEndsWhenItsLastPieceIsWrittenAndAFailureIsToldToEveryLaterPiece) {
  boost::asio::io_context io;
  auto channel = std::make_shared<ByteChannel>(io);
  // The ticket is 64 characters long and is the only handle a page can use to reach this transfer.
  std::string ticket = channel->offer_upload(open_temp(), 0, 10, {});
  ASSERT_EQ(ticket.size(), 64u);
  auto t = channel->find(ticket);
  ASSERT_TRUE(t);
  EXPECT_FALSE(channel->piece_written(t, 4).complete);
  EXPECT_EQ(channel->open(), 1u);
  // Pieces of 4 and 6 bytes add up to the 10 offered, so this piece completes the upload, after
  // which the transfer is neither open nor findable.
  auto last = channel->piece_written(t, 6);
  EXPECT_TRUE(last.complete);
  EXPECT_EQ(last.failure, "");
  EXPECT_EQ(channel->open(), 0u);
  EXPECT_FALSE(channel->find(ticket));

  auto failing = channel->find(channel->offer_upload(open_temp(), 0, 10, {}));
  ASSERT_TRUE(failing);
  // Only the first failure is kept; a later fail does not replace it, and every later piece and
  // file request reports it.
  channel->fail(failing, "No space left on device");
  channel->fail(failing, "a later error");
  EXPECT_EQ(channel->file_for(failing).error(), "No space left on device");
  EXPECT_EQ(channel->piece_written(failing, 10).failure, "No space left on device");
  EXPECT_EQ(channel->open(), 0u);
}

TEST(ByteChannelTest, ADownloadIsSpentOnceEveryByteIsPromisedAndAClosedChannelTakesNoTransfer) {
  boost::asio::io_context io;
  auto channel = std::make_shared<ByteChannel>(io);
  auto t = channel->find(channel->offer_download(open_temp(), 0, 8));
  ASSERT_TRUE(t);
  EXPECT_TRUE(static_cast<bool>(channel->file_for(t)));
  // 5 + 3 promised bytes reach the 8 offered, which spends the download and removes it from the
  // open count.
  channel->promise(t, 5);
  EXPECT_EQ(channel->open(), 1u);
  channel->promise(t, 3);
  EXPECT_EQ(channel->open(), 0u);

  channel->offer_download(open_temp(), 0, 8);
  channel->close();
  EXPECT_EQ(channel->open(), 0u);
  // Once closed, the channel refuses new offers with an empty ticket.
  EXPECT_EQ(channel->offer_download(open_temp(), 0, 8), "");
}

}  // namespace
