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
    // Types text on the terminal ("\x03" is Ctrl-C: SIGINT from the terminal).
    void type(const std::string& text);
    // Waits for the end: the exit code, 128 + signal, or -1 after timeout_ms.
    int wait(int timeout_ms);
    // After wait: the signal that ended the tool, 0 when it exited.
    int killed_by() const { return killed_by_; }
    // Line mode and echo are on again, as on a fresh terminal.
    bool terminal_restored() const;
    const std::string& seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    int killed_by_ = 0;
    std::string seen_;
};
