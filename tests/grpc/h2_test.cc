#include "platform/grpc/internal/h2.h"

#include <gtest/gtest.h>

namespace vantrel::grpc::internal::h2 {
namespace {

TEST(H2Test, GoawayFrameIsTheClientsCloseAnnouncement) {
  const std::string frame = GoawayFrame(1, kNoError, "client transport shutdown");
  ASSERT_EQ(frame.size(), 42u);
  const FrameHeader header = ParseFrameHeader(reinterpret_cast<const uint8_t*>(frame.data()));
  EXPECT_EQ(header.length, 33u);
  EXPECT_EQ(header.type, 0x7);
  EXPECT_EQ(header.flags, 0);
  EXPECT_EQ(header.stream_id, 0u);
  EXPECT_EQ(frame.substr(9, 8), std::string("\0\0\0\x01\0\0\0\0", 8));
  EXPECT_EQ(frame.substr(17), "client transport shutdown");
  EXPECT_EQ(GoawayFrame(3, kProtocolError, "").substr(9), std::string("\0\0\0\x03\0\0\0\x01", 8));
}

TEST(H2Test, ParseFrameHeaderIgnoresTheReservedBit) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x01, 0x80, 0x00, 0x00, 0x05};
  const FrameHeader header = ParseFrameHeader(bytes);
  EXPECT_EQ(header.length, 0x010203u);
  EXPECT_EQ(header.type, kSettingsFrame);
  EXPECT_EQ(header.flags, 0x01);
  EXPECT_EQ(header.stream_id, 5u);
}

TEST(H2Test, FrameTypeNames) {
  EXPECT_EQ(FrameTypeName(0x0), "DATA");
  EXPECT_EQ(FrameTypeName(0x1), "HEADERS");
  EXPECT_EQ(FrameTypeName(0x7), "GOAWAY");
  EXPECT_EQ(FrameTypeName(0x9), "CONTINUATION");
  EXPECT_EQ(FrameTypeName(0xa), "unknown frame type 0xa");
  EXPECT_EQ(FrameTypeName(0xff), "unknown frame type 0xff");
}

}  // namespace
}  // namespace vantrel::grpc::internal::h2
