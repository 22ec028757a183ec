// Shared set-up of the link and session tests: a driven clock, the recording
// DTMF sender and a log in a fresh working directory.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "dtmf_protocol/dtmf_frame.h"
#include "dtmf_link_internal.h"
#include "dtmf_protocol/dtmf_link.h"
#include "log/log.h"
#include "log/log_test_support.h"
#include "phone_dtmf_double.h"
#include "support/temp_dir.h"

// Driven time; starts just below the 32-bit wrap so that every test also
// runs its timers across it.
inline std::atomic<uint32_t> test_clock_ms{0};

struct ProtocolTest : ::testing::Test {
    TempCwd cwd;

    ProtocolTest() {
        test_clock_ms = 0xFFFFF000u;
        dtmf_link_set_clock([] { return test_clock_ms.load(); });
        phone_double_reset();
        log_config settings{2, 1000000, "logs\\"};
        log_init(&settings);
    }
    ~ProtocolTest() override {
        phone_double_reset();
        dtmf_link_set_clock(nullptr);
        dtmf_link_current.store(nullptr);
        log_release_for_tests();
    }

    static void advance(uint32_t ms) { test_clock_ms += ms; }

    static std::string log_text() { return read_file("logs/log000.log"); }

    // Log lines after the prefix: "level module] message".
    static std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::string text = log_text();
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = text.substr(start, nl - start);
            size_t p = line.find(' ', line.find(' ') + 1);  // after date and time
            out.push_back(p == std::string::npos ? line : line.substr(p + 1));
        }
        return out;
    }

    static int count_lines(const std::string& line) {
        int n = 0;
        for (const auto& l : log_lines()) n += l == line;
        return n;
    }

    static std::string frame_of(const std::string& message) {
        char frame[DTMF_FRAME_BUF];
        dtmf_frame_encode(message.c_str(), frame);
        return frame;
    }

    static void feed(dtmf_link* link, const std::string& digits) {
        for (char c : digits) dtmf_link_on_digit(link, c);
    }

    // The messages of every frame handed to the sender, decoded.
    static std::vector<std::string> sent_messages() {
        std::vector<std::string> out;
        for (const auto& job : phone_double_jobs()) {
            char text[DTMF_FRAME_BUF];
            EXPECT_EQ(dtmf_frame_decode(text, job.digits.c_str()), 1) << job.digits;
            out.push_back(text);
        }
        return out;
    }
};
