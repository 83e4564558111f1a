// The Winsock socket calls under a wait: the socket's wait object is set
// exactly while the socket is ready for what is watched, as poll(2) would
// say, whatever was sent or read in between; and a connect to a port
// nobody listens on names the reason as on Linux.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/line/HostSocket.h"
#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {
namespace {

// A loopback listener and the line's socket connected to it.
class WinSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string failure;
    ASSERT_TRUE(StartSockets(failure)) << failure;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
    int length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    socket_ = ConnectTcp("127.0.0.1:" + std::to_string(port_), failure);
    ASSERT_NE(socket_, kNoSocket) << failure;
    peer_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_NE(peer_, INVALID_SOCKET);
  }
  void TearDown() override {
    if (socket_ != kNoSocket) CloseSocket(socket_);
    if (peer_ != INVALID_SOCKET) ::closesocket(peer_);
    ::closesocket(listener_);
  }
  // Whether the wait object is set within `millis`.
  static bool Signalled(HostHandle waitObject, DWORD millis) {
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(waitObject), millis) == WAIT_OBJECT_0;
  }
  void PeerSends(const std::string& text) {
    ASSERT_EQ(::send(peer_, text.data(), static_cast<int>(text.size()), 0),
              static_cast<int>(text.size()));
  }

  SOCKET listener_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  SocketHandle socket_ = kNoSocket;
  int port_ = 0;
};

TEST_F(WinSocketTest, TheWaitObjectIsSetWhileInputWaitsAndAfterTheServerCloses) {
  const HostHandle waitObject = WatchSocket(socket_, Readiness::Input);
  EXPECT_FALSE(Signalled(waitObject, 50));
  PeerSends("0123456789");
  ASSERT_TRUE(Signalled(waitObject, 2000));
  // A send in between leaves the waiting input signalled.
  const std::array<std::uint8_t, 3> reply{1, 2, 3};
  EXPECT_EQ(SendSome(socket_, reply.data(), reply.size()), 3);
  EXPECT_TRUE(Signalled(waitObject, 0));
  std::array<std::uint8_t, 64> into{};
  EXPECT_EQ(ReceiveSome(socket_, into.data(), 4), 4);
  EXPECT_TRUE(Signalled(waitObject, 0)) << "six bytes still wait";
  EXPECT_EQ(ReceiveSome(socket_, into.data(), into.size()), 6);
  EXPECT_FALSE(Signalled(waitObject, 0));
  EXPECT_EQ(ReceiveSome(socket_, into.data(), into.size()), -1);
  EXPECT_TRUE(OnlyNotNow(errno));
  EXPECT_FALSE(Signalled(waitObject, 0));

  ::closesocket(peer_);
  peer_ = INVALID_SOCKET;
  ASSERT_TRUE(Signalled(waitObject, 2000));
  // A send after the close does not hide it.
  SendSome(socket_, reply.data(), reply.size());
  EXPECT_TRUE(Signalled(waitObject, 500));
  EXPECT_EQ(ReceiveSome(socket_, into.data(), into.size()) <= 0, true);
}

TEST_F(WinSocketTest, NothingWatchedSignalsNothing) {
  WatchSocket(socket_, Readiness::Input);
  const HostHandle waitObject = WatchSocket(socket_, Readiness::None);
  PeerSends("x");
  EXPECT_FALSE(Signalled(waitObject, 200));
  // Watching again finds what came meanwhile.
  EXPECT_TRUE(Signalled(WatchSocket(socket_, Readiness::Input), 0));
}

TEST(WinSocketConnect, ARefusedConnectionIsNamedAsOnLinux) {
  std::string failure;
  ASSERT_TRUE(StartSockets(failure)) << failure;
  // Port 1 on loopback: nobody listens there.
  EXPECT_EQ(ConnectTcp("127.0.0.1:1", failure), kNoSocket);
  EXPECT_EQ(failure, "Connection refused");
  EXPECT_EQ(ConnectTcp("127.0.0.1:99999", failure), kNoSocket);
  EXPECT_EQ(failure, "not HOST:PORT");
}

}  // namespace
}  // namespace vorbex::platform::line
