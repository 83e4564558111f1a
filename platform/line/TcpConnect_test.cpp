// Connecting to a serial server: a name's addresses are tried in turn, so a
// server that answers on only one of them is still reached.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {
namespace {

// A loopback listener on an ephemeral port.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 1) == 0) {
      socklen_t length = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    }
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  sockaddr_in address{};
};

// A loopback port that refuses: bound, never listened on, so no one else
// can take it while the test runs.
struct RefusingPort {
  RefusingPort() : holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ~RefusingPort() { ::close(holder); }
  int holder;
  sockaddr_in address{};
};

// The resolver's answer, made by hand: one entry per address, in order.
std::vector<addrinfo> AddressList(std::vector<sockaddr_in*> addresses) {
  std::vector<addrinfo> list(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    list[i].ai_family = AF_INET;
    list[i].ai_socktype = SOCK_STREAM;
    list[i].ai_addr = reinterpret_cast<sockaddr*>(addresses[i]);
    list[i].ai_addrlen = sizeof(sockaddr_in);
    list[i].ai_next = i + 1 < addresses.size() ? &list[i + 1] : nullptr;
  }
  return list;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  return ntohs(peer.sin_port);
}

TEST(TcpConnectTest, AnAddressThatRefusesIsPassedForTheNextOne) {
  RefusingPort refusing;
  Listener first, second;
  struct Case {
    std::vector<sockaddr_in*> order;
    std::uint16_t reached;
  };
  for (const Case& c : {Case{{&refusing.address, &first.address}, ntohs(first.address.sin_port)},
                        Case{{&refusing.address, &refusing.address, &second.address},
                             ntohs(second.address.sin_port)},
                        Case{{&first.address, &second.address}, ntohs(first.address.sin_port)}}) {
    auto list = AddressList(c.order);
    std::string failure;
    const SocketHandle fd = ConnectToFirstThatAnswers(list.data(), failure);
    ASSERT_GE(fd, 0) << failure;
    EXPECT_EQ(PortOf(static_cast<int>(fd)), c.reached);
    ::close(static_cast<int>(fd));
  }
}

TEST(TcpConnectTest, WhenNoAddressAnswersTheLastErrorIsTheReason) {
  RefusingPort refusing;
  auto list = AddressList({&refusing.address, &refusing.address});
  std::string failure;
  EXPECT_EQ(ConnectToFirstThatAnswers(list.data(), failure), -1);
  EXPECT_EQ(failure, "Connection refused");
  EXPECT_EQ(ConnectToFirstThatAnswers(nullptr, failure), -1);
  EXPECT_FALSE(failure.empty());
}

// The port is a number from 1 to 65535: never a service name, never one
// that wraps around to another port (69537 is 4001 modulo 65536).
TEST(TcpConnectTest, APortOutsideOneTo65535OrNotANumberIsRefused) {
  for (const char* value :
       {"localhost:69537", "localhost:99999", "localhost:65536", "localhost:0", "localhost:port",
        "localhost:telnet", "localhost:+80", "localhost:-1", "localhost: 80", "localhost:80x",
        "localhost:4294971297", "localhost:", ":4001", "localhost"}) {
    std::string failure;
    EXPECT_EQ(ConnectTcp(value, failure), -1) << value;
    EXPECT_EQ(failure, "not HOST:PORT") << value;
  }
  RefusingPort refusing;
  std::string failure;
  const std::string edge = "127.0.0.1:" + std::to_string(ntohs(refusing.address.sin_port));
  EXPECT_EQ(ConnectTcp(edge, failure), -1);
  EXPECT_EQ(failure, "Connection refused") << "a port in range is tried";
}

}  // namespace
}  // namespace vorbex::platform::line
