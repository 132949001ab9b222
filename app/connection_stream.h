#ifndef FIREWALL_PANEL_APP_CONNECTION_STREAM_H_
#define FIREWALL_PANEL_APP_CONNECTION_STREAM_H_

#include <chrono>
#include <string>

#include <httplib.h>

// One accepted HTTP connection as the HTTP layer's request parser reads and writes it: reads
// are buffered (the parser asks for one byte at a time), every read and write waits at most
// its time-out, and writes never raise SIGPIPE. The stream does not own the socket. Used by
// one thread at a time.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int socket, std::chrono::microseconds read_timeout, std::chrono::microseconds write_timeout);
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // True when a next request has begun to arrive (buffered bytes count) within `timeout`.
  bool wait_for_request(std::chrono::milliseconds timeout) const;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  bool wait_for(short events, std::chrono::milliseconds timeout) const;

  int socket_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  std::string buffer_;
  std::size_t buffer_start_ = 0;
};

#endif  // FIREWALL_PANEL_APP_CONNECTION_STREAM_H_
