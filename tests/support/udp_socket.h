// A raw UDP socket of a test, bound to an address of 127.0.0.0/8 (any of
// them is local on Linux, so a test can speak as a stranger from 127.0.0.5
// while the server sits on 127.0.0.1) and a free port.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

class UdpSocket {
  public:
    explicit UdpSocket(const std::string& ip = "127.0.0.1") : ip_(ip) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = to(ip, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    const std::string& ip() const { return ip_; }
    int port() const { return port_; }
    std::string address() const { return ip_ + ":" + std::to_string(port_); }

    void send(int port, const std::string& data, const std::string& ip = "127.0.0.1") const {
        sockaddr_in a = to(ip, port);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The datagrams that arrive until none has come for timeout_ms.
    std::vector<std::string> receive(int timeout_ms) const {
        std::vector<std::string> out;
        char buf[65536];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) > 0) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0) break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // The first lines of those datagrams, each followed by "; ".
    std::string status_lines(int timeout_ms) const {
        std::string out;
        for (const std::string& m : receive(timeout_ms)) out += m.substr(0, m.find("\r\n")) + "; ";
        return out;
    }

  private:
    static sockaddr_in to(const std::string& ip, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    std::string ip_;
    int fd_ = -1;
    int port_ = 0;
};
