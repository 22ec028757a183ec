// The test bed's SIP server for gtest fixtures: Kamailio with our configuration
// on 127.0.0.1 and a free port (UDP and TCP), started and stopped through sip_server.sh.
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

    // Also takes TLS connections, with this certificate and key (PEM files),
    // on tls_port(); call before start(). Kamailio's own tls module fails
    // every handshake on this platform (5.6.3 with OpenSSL 3), so a socat
    // in front of its TCP port ends the TLS: registrations and requests to
    // the server work, requests from it to a TLS contact do not.
    void set_tls(std::filesystem::path cert, std::filesystem::path key);
    int tls_port() const { return tls_port_; }  // 0 without TLS or while stopped

    // Before start(): how long a challenge's nonce stays valid (Kamailio's
    // default 300 s; many PBXs keep one for about 30 s). A request with an
    // older nonce is challenged again.
    void set_nonce_expire(int seconds) { nonce_expire_ = seconds; }
    // Before start(): INVITEs from the accounts are challenged (407) unless
    // this is set to false, for callers that cannot answer a challenge.
    void set_invite_challenge(bool on) { invite_challenge_ = on; }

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
    void start_tls();
    std::filesystem::path users_file_;
    std::filesystem::path dir_;
    std::filesystem::path tls_cert_, tls_key_;
    int port_ = 0;
    int tls_port_ = 0;
    int tls_pid_ = -1;
    int nonce_expire_ = 0;  // 0: the server's default
    bool invite_challenge_ = true;
};
