// A fresh working directory with the log writer set up in it, and the phone
// layer's lines read back as "level|message" texts.
#pragma once

#include <string>
#include <vector>

#include "log/log.h"
#include "log/log_test_support.h"
#include "support/temp_dir.h"

class PhoneLog {
  public:
    PhoneLog() {
        log_config c{2, 100000, "logs\\"};
        log_init(&c);
    }
    ~PhoneLog() { log_release_for_tests(); }
    PhoneLog(const PhoneLog&) = delete;
    PhoneLog& operator=(const PhoneLog&) = delete;

    // Every "pjSIP phone" line as "info|text" or "err |text", in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string all = read_file(cwd_.path() / "logs" / "log000.log");
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            const std::string tag = " pjSIP phone] ";
            size_t at = line.find(tag);
            if (line.size() < 30 || at == std::string::npos) continue;
            out.push_back(line.substr(25, 4) + "|" + line.substr(at + tag.size()));
        }
        return out;
    }

  private:
    TempCwd cwd_;
};
