// One whole run of the tool in its own temporary folder, against the test
// bed's Kamailio and the simulated unit.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "testbed/sip_server.h"

// The usage example's configuration: four parameters.
extern const char* const kUsageParams;
// The unit's service password in these runs.
extern const char* const kServicePassword;

struct ToolResult {
    int exit_code = -1;
    std::string console;   // the tool's standard output
    std::string errors;    // its standard error: always empty
    std::string log;       // logs/log000.log and logs/log001.log
};

class E2eRun {
  public:
    // nonce_expire_s: the server's nonce lifetime, 0 for its default.
    explicit E2eRun(int nonce_expire_s = 0);
    ~E2eRun();

    const std::filesystem::path& dir() const { return dir_; }
    SipServer& server() { return *server_; }

    // Writes a file into the run's folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& text);

    // Starts the simulated unit registered as "unit"; waits until it is ready.
    // model: "sha256" or "crc32". extra: further flags.
    void start_unit(const std::string& model, const std::vector<std::string>& extra = {});

    // Runs the tool with args (after the program name) and waits at most
    // timeout_s seconds for it.
    ToolResult run_tool(const std::vector<std::string>& args, int timeout_s = 240);
    // The same in two halves, for runs that must act while the tool runs.
    void start_tool(const std::vector<std::string>& args);
    ToolResult wait_tool(int timeout_s = 240);
    // Waits until the tool's console shows text; false after timeout_ms.
    bool wait_console(const std::string& text, int timeout_ms = 20000);

    // Sends sig to the simulated unit / to the tool.
    void signal_unit(int sig) { unit_.signal(sig); }
    void signal_tool(int sig) { tool_.signal(sig); }
    // After wait_tool: the signal that ended the tool, 0 when it exited.
    int tool_killed_by() const { return tool_.killed_by(); }
    // The running tool's process id, -1 when none.
    pid_t tool_pid() const { return tool_.pid(); }

    // Waits for the unit's end; its exit code or -1.
    int wait_unit(int timeout_ms = 10000);
    // What the unit kept: nullopt when it wrote no kept file.
    std::optional<std::string> kept() const;
    std::string unit_log() const;

    // The tool's standard arguments up to the phone number.
    std::vector<std::string> account_args(const std::string& service_password = kServicePassword) const;

  private:
    std::filesystem::path dir_;
    std::unique_ptr<SipServer> server_;
    ChildProcess unit_;
    ChildProcess tool_;
};

