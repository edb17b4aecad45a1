#pragma once
// Helpers for tests that talk to a real server over loopback: a server on a port the system
// picks, run on a thread of its own, and a raw socket exchange for requests a well-behaved
// client would never send. Tests only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/server.h"

namespace http::testing {

// Every blocking socket step of a test gives up after this, so a hang fails instead of blocking.
inline constexpr std::chrono::seconds kIoLimit{10};

class TestServer {
 public:
  explicit TestServer(ServerOptions o) : server_(std::move(o)) {
    auto st = server_.Listen("127.0.0.1:0");
    ok_ = st.has_value();
    if (ok_) thread_ = std::thread([this] { serve_result_ = server_.Serve(); });
  }
  ~TestServer() {
    server_.Close();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  Server& server() { return server_; }
  int port() const { return server_.Port(); }
  std::string url(const std::string& path, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
  }
  // Waits for Serve to return (after Shutdown or Close) and gives its result.
  base::Status Join() {
    if (thread_.joinable()) thread_.join();
    return serve_result_;
  }

 private:
  Server server_;
  bool ok_ = false;
  std::thread thread_;
  base::Status serve_result_;
};

// A connected loopback socket with send and receive limits; -1 on failure.
inline int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{static_cast<time_t>(kIoLimit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one reply with a Content-Length body (or up to the close); empty on failure.
inline std::string ReadReply(int fd, std::string& pending) {
  for (;;) {
    std::size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending.substr(0, end + 4);
      std::size_t len = 0;
      std::size_t cl = head.find("Content-Length: ");
      if (cl != std::string::npos) len = std::stoul(head.substr(cl + 16));
      if (pending.size() >= end + 4 + len && cl != std::string::npos) {
        std::string reply = pending.substr(0, end + 4 + len);
        pending.erase(0, end + 4 + len);
        return reply;
      }
    }
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      std::string reply = std::move(pending);
      pending.clear();
      return reply;
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends the bytes on a new connection and reads the one reply.
inline std::string Exchange(int port, std::string_view request) {
  int fd = Dial(port);
  if (fd < 0) return {};
  std::string pending;
  std::string reply = SendAll(fd, request) ? ReadReply(fd, pending) : std::string();
  ::close(fd);
  return reply;
}

// The status code of a raw reply, or 0.
inline int StatusOf(const std::string& reply) {
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.")) return 0;
  return std::stoi(reply.substr(9, 3));
}

inline std::string BodyOf(const std::string& reply) {
  std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Uses up the process's file descriptors while it lives, so that the next accept or open
// fails with EMFILE: the soft limit is lowered to a little above the descriptors open and
// /dev/null is opened until the system refuses. Release (or the end of the scope) gives them
// back and restores the limit.
class DescriptorFill {
 public:
  DescriptorFill() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    int highest = 2;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    }
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 1 + kSpare);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        full_ = errno == EMFILE;
        break;
      }
      fds_.push_back(fd);
    }
  }
  ~DescriptorFill() { Release(); }
  DescriptorFill(const DescriptorFill&) = delete;
  DescriptorFill& operator=(const DescriptorFill&) = delete;

  // True when every descriptor the limit allows is in use.
  bool full() const { return full_; }
  // Gives back one descriptor, for the caller's own use.
  void FreeOne() {
    if (fds_.empty()) return;
    ::close(fds_.back());
    fds_.pop_back();
  }
  void Release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  // Room below the lowered limit, so that the fill itself stays small.
  static constexpr int kSpare = 16;
  rlimit saved_{};
  bool lowered_ = false;
  bool full_ = false;
  std::vector<int> fds_;
};

}  // namespace http::testing
