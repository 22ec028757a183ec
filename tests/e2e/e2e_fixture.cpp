#include "e2e_fixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

const char* const kServicePassword = "9753102468";

const char* const kUsageParams =
    "11;123456789\n"
    "12;987654321\n"
    "111;3\n"
    "112;1\n";

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

E2eRun::E2eRun(int nonce_expire_s) {
    std::string tmpl = (fs::temp_directory_path() / "vesk-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    server_ = std::make_unique<SipServer>();
    if (nonce_expire_s > 0) server_->set_nonce_expire(nonce_expire_s);
    server_->start();
}

E2eRun::~E2eRun() {
    tool_.kill_and_wait();
    unit_.kill_and_wait();
    server_->stop();
    if (!getenv("VESK_KEEP_E2E")) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

fs::path E2eRun::write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    return p;
}

void E2eRun::start_unit(const std::string& model, const std::vector<std::string>& extra) {
    std::error_code ec;
    fs::remove(dir_ / "unit.ready", ec);  // a unit started before in this run left its own
    write("unit.sip", "unitpass\n");
    write("unit.service", std::string(kServicePassword) + "\n");
    std::vector<std::string> argv = {VESK_SIM_UNIT_PATH,
                                     "--model", model,
                                     "--service-password-file", (dir_ / "unit.service").string(),
                                     "--server", server_->address(),
                                     "--user", "unit",
                                     "--sip-password-file", (dir_ / "unit.sip").string(),
                                     "--kept-file", (dir_ / "kept.txt").string(),
                                     "--log-file", (dir_ / "unit.log").string(),
                                     "--ready-file", (dir_ / "unit.ready").string(),
                                     "--timeout", "280"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    unit_.start(argv, dir_, dir_ / "unit.out", dir_ / "unit.err");
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(dir_ / "unit.ready")) return;
        if (unit_.wait(0) != -1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the simulated unit did not get ready: " + unit_log() +
                             slurp(dir_ / "unit.err"));
}

ToolResult E2eRun::run_tool(const std::vector<std::string>& args, int timeout_s) {
    start_tool(args);
    return wait_tool(timeout_s);
}

void E2eRun::start_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VESK_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    tool_.start(argv, dir_, dir_ / "tool.out", dir_ / "tool.err");
}

ToolResult E2eRun::wait_tool(int timeout_s) {
    ToolResult r;
    r.exit_code = tool_.wait(timeout_s * 1000);
    if (r.exit_code == -1) tool_.kill_and_wait();
    r.console = slurp(dir_ / "tool.out");
    r.errors = slurp(dir_ / "tool.err");
    r.log = slurp(dir_ / "logs" / "log000.log") + slurp(dir_ / "logs" / "log001.log");
    return r;
}

bool E2eRun::wait_console(const std::string& text, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (slurp(dir_ / "tool.out").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int E2eRun::wait_unit(int timeout_ms) { return unit_.wait(timeout_ms); }

std::optional<std::string> E2eRun::kept() const {
    if (!fs::exists(dir_ / "kept.txt")) return std::nullopt;
    return slurp(dir_ / "kept.txt");
}

std::string E2eRun::unit_log() const { return slurp(dir_ / "unit.log"); }

std::vector<std::string> E2eRun::account_args(const std::string& service_password) const {
    return {"-s", server_->address(), "-u", "tool", "-p", "toolpass", "-l", service_password};
}
