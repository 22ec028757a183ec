#include "sip_server.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "testbed_process.h"

namespace {

std::filesystem::path script() { return std::filesystem::path(VESK_TESTBED_DIR) / "sip_server.sh"; }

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
    std::vector<std::string> argv{script().string(), "start", dir_.string()};
    if (!users_file_.empty()) argv.push_back(users_file_.string());
    // The helper stops the server by itself should this process die first.
    ProcessResult r = run_process(argv, {"SIP_SERVER_OWNER=" + std::to_string(getpid())});
    int port = r.status == 0 ? std::atoi(r.out.c_str()) : 0;
    if (port <= 0) {
        throw std::runtime_error("sip_server.sh start failed (status " + std::to_string(r.status) +
                                 "); log:\n" + log());
    }
    port_ = port;
}

void SipServer::stop() {
    if (dir_.empty()) return;
    run_process({script().string(), "stop", dir_.string()});
    port_ = 0;
}

std::string SipServer::log() const {
    std::ifstream f(dir_ / "kamailio.log");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
