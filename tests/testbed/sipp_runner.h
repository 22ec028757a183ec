// One sipp run in the background for a test: a scenario of tests/testbed/sipp/
// on 127.0.0.1 with its own free SIP and media ports, its exit status
// collected at the end. Safe for parallel tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// Path of a scenario file in tests/testbed/sipp/ ("uas_answer.xml").
std::filesystem::path sipp_scenario(const std::string& name);

class SippRunner {
  public:
    SippRunner() = default;
    ~SippRunner();  // ends a sipp still running
    SippRunner(const SippRunner&) = delete;
    SippRunner& operator=(const SippRunner&) = delete;

    // Starts sipp with `scenario` (a name in tests/testbed/sipp/ or a path)
    // against `remote` ("host:port"; empty for a scenario that waits for
    // requests), adding `args` (e.g. -s unit, -d 1000, -ap pass, -key code 486).
    // sipp takes `local_port`, or a free port when 0, and exits after one call
    // unless `args` give -m. Returns once sipp's SIP socket is bound; throws
    // std::runtime_error when sipp ends or does not bind within 5 s.
    void start(const std::string& scenario, const std::string& remote = {},
               const std::vector<std::string>& args = {}, int local_port = 0);

    // Waits for sipp's end: its exit status (0 every call passed, 1 a call
    // failed, 99 no call processed, 255 or 254 a fatal error), or -1 when it
    // still runs after `timeout`.
    int wait(std::chrono::milliseconds timeout);
    // Ends sipp (SIGTERM, then SIGKILL) and returns its status as wait() does;
    // the status of an earlier end when it has already ended.
    int stop();
    bool running();

    int port() const { return port_; }              // sipp's SIP port
    int media_port() const { return media_port_; }  // its [media_port]
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The SIP messages sent and received, and sipp's errors and output.
    std::string messages() const;
    std::string errors() const;

  private:
    bool started(int attempt);

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    int port_ = 0;
    int media_port_ = 0;
};
