/*
 * Adapts one accepted socket to the HTTP library's Stream interface. Reads go through a buffer:
 * read refills it with one recv of up to READ_CHUNK_BYTES only after every earlier byte has been
 * handed out. Both read and write first wait through wait_for, a poll on the socket bounded by the
 * matching time-out. The readiness checks count unread buffered bytes as input, because poll
 * cannot see them.
 */
#include "app/connection_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t READ_CHUNK_BYTES = 4096;

// Fills ip and port with the numeric host and service text of the address. When getnameinfo fails,
// both keep whatever the caller had put in them.
void socket_address_text(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(service);
}

}  // namespace

// Time-outs are cut to whole milliseconds for poll: 2,500,700 µs becomes 2,500 ms.
ConnectionStream::ConnectionStream(int socket, std::chrono::microseconds read_timeout,
                                   std::chrono::microseconds write_timeout)
    : socket_(socket),
      read_timeout_(std::chrono::duration_cast<std::chrono::milliseconds>(read_timeout)),
      write_timeout_(std::chrono::duration_cast<std::chrono::milliseconds>(write_timeout)) {}

bool ConnectionStream::wait_for(short events, std::chrono::milliseconds timeout) const {
  pollfd entry{socket_, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    // A signal interrupt retries the poll. Any other error, or a time-out, gives false.
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool ConnectionStream::wait_for_request(std::chrono::milliseconds timeout) const {
  return buffer_start_ < buffer_.size() || wait_for(POLLIN, timeout);
}

bool ConnectionStream::is_readable() const {
  return buffer_start_ < buffer_.size() || wait_for(POLLIN, read_timeout_);
}

bool ConnectionStream::is_writable() const { return wait_for(POLLOUT, write_timeout_); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (buffer_start_ == buffer_.size()) {
    if (!is_readable()) return -1;
    buffer_.resize(READ_CHUNK_BYTES);
    ssize_t received;
    do {
      received = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
    } while (received < 0 && errno == EINTR);
    // A failed or empty receive leaves the buffer empty, so the next call goes to the socket
    // again. The result 0 is passed on as end of input, and a negative one as an error.
    buffer_.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
    buffer_start_ = 0;
    if (received <= 0) return received;
  }
  // Example: 300 bytes received and a one-byte request copy 1 byte and keep 299 for the next
  // calls, which then need no system call.
  const std::size_t count = std::min(size, buffer_.size() - buffer_start_);
  std::memcpy(ptr, buffer_.data() + buffer_start_, count);
  buffer_start_ += count;
  return static_cast<ssize_t>(count);
}

// The HTTP layer writes a whole header block in one call and does not retry a short write,
// so this sends everything or fails.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  std::size_t written = 0;
  while (written < size) {
    if (!is_writable()) return -1;
    const ssize_t sent = ::send(socket_, ptr + written, size - written, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // Any other send error, such as a closed peer, fails the whole write without reporting the
    // bytes already sent.
    if (sent < 0) return -1;
    written += static_cast<std::size_t>(sent);
  }
  return static_cast<ssize_t>(written);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    socket_address_text(address, length, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    socket_address_text(address, length, ip, port);
}
