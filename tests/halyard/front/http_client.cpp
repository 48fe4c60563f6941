/*
 * Opens a fresh loopback connection for each attempt or exchange, so no socket outlives its call,
 * and a failed connect or a silent server yields false, an empty string or a partial reply, not an
 * exception.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace wzntest {

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

bool waitForPort(int port) {
  for (int i = 0; i < 1000; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string roundTrip(int port, const std::string& request, bool endSending) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "";
  }
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error instead of a
  // SIGPIPE that would end the test process.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (endSending) shutdown(fd, SHUT_WR);
  std::string reply;
  char chunk[4096];
  pollfd p{fd, POLLIN, 0};
  // The 15 seconds bound each wait for more bytes, not the whole reply.
  while (poll(&p, 1, 15000) > 0) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    reply.append(chunk, size_t(n));
  }
  close(fd);
  return reply;
}

}  // namespace wzntest
