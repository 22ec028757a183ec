#include "sip_server.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testbed_process.h"

namespace {

std::filesystem::path script() { return std::filesystem::path(VESK_TESTBED_DIR) / "sip_server.sh"; }

// A TCP port on 127.0.0.1 that the system has just handed out and released.
int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free TCP port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

bool tcp_port_listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

SipServer::SipServer(std::filesystem::path users_file) : users_file_(std::move(users_file)) {}

SipServer::~SipServer() {
    try {
        stop();
    } catch (...) {
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void SipServer::start() {
    if (running()) return;
    if (dir_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-sipd-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
    }
    std::vector<std::string> argv{script().string(), "start"};
    if (nonce_expire_ > 0) {
        argv.push_back("--nonce-expire");
        argv.push_back(std::to_string(nonce_expire_));
    }
    if (!invite_challenge_) argv.push_back("--no-invite-challenge");
    argv.push_back(dir_.string());
    if (!users_file_.empty()) argv.push_back(users_file_.string());
    // The helper stops the server by itself should this process die first.
    ProcessResult r = run_process(argv, {"SIP_SERVER_OWNER=" + std::to_string(getpid())});
    int port = r.status == 0 ? std::atoi(r.out.c_str()) : 0;
    if (port <= 0) {
        throw std::runtime_error("sip_server.sh start failed (status " + std::to_string(r.status) +
                                 "); log:\n" + log());
    }
    port_ = port;
    if (!tls_cert_.empty()) start_tls();
}

void SipServer::start_tls() {
    int port = free_tcp_port();
    tls_pid_ = spawn_process({"socat",
                              "OPENSSL-LISTEN:" + std::to_string(port) +
                                  ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                  tls_cert_.string() + ",key=" + tls_key_.string(),
                              "TCP:" + address()},
                             dir_ / "socat.log");
    for (int i = 0; i < 100 && !tcp_port_listening(port); ++i) usleep(20000);
    if (!tcp_port_listening(port)) throw std::runtime_error("socat did not listen for TLS");
    tls_port_ = port;
}

void SipServer::set_tls(std::filesystem::path cert, std::filesystem::path key) {
    tls_cert_ = std::move(cert);
    tls_key_ = std::move(key);
}

void SipServer::stop() {
    if (dir_.empty()) return;
    if (tls_pid_ > 0) {
        // Its per-connection children end with their connections.
        kill(tls_pid_, SIGTERM);
        wait_process(tls_pid_, std::chrono::seconds(5));
        tls_pid_ = -1;
    }
    run_process({script().string(), "stop", dir_.string()});
    port_ = 0;
    tls_port_ = 0;
}

std::string SipServer::log() const {
    std::ifstream f(dir_ / "kamailio.log");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
