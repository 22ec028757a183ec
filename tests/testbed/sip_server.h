// The test bed's SIP server for gtest fixtures: Kamailio with our configuration
// on 127.0.0.1 and a free UDP port, started and stopped through sip_server.sh.
// Each instance has its own folder and port, so tests may run in parallel.
#pragma once

#include <filesystem>
#include <string>

class SipServer {
  public:
    // users_file: optional extra accounts ("user password" a line) on top of
    // kamailio/users.txt.
    explicit SipServer(std::filesystem::path users_file = {});
    ~SipServer();  // stops the server
    SipServer(const SipServer&) = delete;
    SipServer& operator=(const SipServer&) = delete;

    // Starts the server and returns once it answers; throws std::runtime_error
    // with the helper's message when it cannot.
    void start();
    // Stops it by its pid and waits for its exit. Safe to call twice.
    void stop();

    bool running() const { return port_ != 0; }
    int port() const { return port_; }  // 0 while stopped
    std::string host() const { return "127.0.0.1"; }
    // "127.0.0.1:PORT", the registrar address for accounts and sipp.
    std::string address() const { return host() + ":" + std::to_string(port_); }
    // The folder of this instance; its "kamailio.log" is Kamailio's log.
    const std::filesystem::path& dir() const { return dir_; }
    std::string log() const;

  private:
    std::filesystem::path users_file_;
    std::filesystem::path dir_;
    int port_ = 0;
};
