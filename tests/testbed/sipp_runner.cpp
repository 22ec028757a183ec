#include "sipp_runner.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testbed_process.h"

namespace {

// Ports of sipp runs: below Kamailio's range (20000-31999) and below the
// kernel's ephemeral range.
constexpr int kFirstPort = 10000;
constexpr int kLastPort = 19999;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path sipp_scenario(const std::string& name) {
    return std::filesystem::path(VESK_TESTBED_DIR) / "sipp" / name;
}

SippRunner::~SippRunner() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void SippRunner::start(const std::string& scenario, const std::string& remote,
                       const std::vector<std::string>& args, int local_port) {
    if (pid_ > 0) throw std::runtime_error("SippRunner: sipp already runs");
    if (dir_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-sipp-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
    }
    std::filesystem::path file = scenario;
    if (file.is_relative() && !std::filesystem::exists(file)) file = sipp_scenario(scenario);

    // A free port can be taken by a parallel test before sipp binds it: then
    // sipp ends at once with "Address already in use" and new ports are tried.
    for (int attempt = 1;; ++attempt) {
        port_ = local_port ? local_port : free_udp_port(kFirstPort, kLastPort);
        // sipp opens RTP echo sockets on the media port and the one two above.
        do {
            media_port_ = free_udp_port(kFirstPort, kLastPort, 4);
        } while (media_port_ <= port_ && port_ < media_port_ + 4);

        std::vector<std::string> argv{"sipp", "-sf", file.string()};
        if (!remote.empty()) argv.push_back(remote);
        argv.insert(argv.end(),
                    {"-i", "127.0.0.1", "-mi", "127.0.0.1", "-p", std::to_string(port_), "-mp",
                     std::to_string(media_port_), "-nostdin", "-trace_msg", "-message_file",
                     (dir_ / "messages.log").string(), "-trace_err", "-error_file",
                     (dir_ / "errors.log").string()});
        if (std::find(args.begin(), args.end(), "-m") == args.end()) {
            argv.push_back("-m");
            argv.push_back("1");
        }
        argv.insert(argv.end(), args.begin(), args.end());

        std::error_code ec;
        std::filesystem::remove(dir_ / "errors.log", ec);  // the last attempt's
        status_ = -1;
        pid_ = spawn_process(argv, dir_ / "output.log");
        if (started(attempt)) return;
    }
}

// Waits until sipp has bound its port: true. False when it ended because a
// port was taken and another attempt may follow; throws on any other end.
bool SippRunner::started(int attempt) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!udp_port_bound(port_)) {
        int st = wait_process(pid_, std::chrono::milliseconds(10));
        if (st >= 0) {
            pid_ = -1;
            status_ = st;
            std::string why = errors();
            if (attempt < 5 && why.find("Address already in use") != std::string::npos)
                return false;
            throw std::runtime_error("sipp ended at start (status " + std::to_string(st) + "):\n" +
                                     why);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            throw std::runtime_error("sipp did not bind port " + std::to_string(port_));
        }
    }
    return true;
}

int SippRunner::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return status_;
    int st = wait_process(pid_, timeout);
    if (st >= 0) {
        pid_ = -1;
        status_ = st;
    }
    return st;
}

int SippRunner::stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(3)) < 0) {
        kill(pid_, SIGKILL);
        wait(std::chrono::seconds(3));
    }
    return status_;
}

bool SippRunner::running() { return pid_ > 0 && wait(std::chrono::milliseconds(0)) < 0; }

std::string SippRunner::messages() const { return slurp(dir_ / "messages.log"); }

std::string SippRunner::errors() const {
    return slurp(dir_ / "errors.log") + slurp(dir_ / "output.log");
}
