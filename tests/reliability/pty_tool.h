// The tool on a pseudo-terminal, for the cases that need a real terminal:
// raw mode for ESC, and its restoration when the tool is stopped by a signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class PtyTool {
  public:
    PtyTool(const std::vector<std::string>& args, const std::filesystem::path& cwd);
    ~PtyTool();
    // Reads what the terminal shows until text appears; false after timeout_ms.
    bool read_until(const std::string& text, int timeout_ms);
    void signal(int sig);
    // Waits for the end: the exit code, 128 + signal, or -1 after timeout_ms.
    int wait(int timeout_ms);
    // Line mode and echo are on again, as on a fresh terminal.
    bool terminal_restored() const;
    const std::string& seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string seen_;
};
