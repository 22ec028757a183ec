// Checks shared by the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each of parts appears in text, in this order.
inline void expect_in_order(const std::string& text, const std::vector<std::string>& parts,
                            const char* what) {
    size_t pos = 0;
    for (const auto& p : parts) {
        size_t at = text.find(p, pos);
        ASSERT_NE(at, std::string::npos) << what << " lacks (in order) '" << p << "':\n" << text;
        pos = at + p.size();
    }
}

// The digits the phone layer logged as sent, one per line, joined in order:
// a secret must not show up in them either.
inline std::string outgoing_digits(const std::string& log) {
    const std::string key = "outgoing dtmf {digits : ";
    std::string digits;
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        size_t start = at + key.size();
        size_t end = log.find('}', start);
        if (end != std::string::npos && end == start + 1) digits += log[start];
    }
    return digits;
}

// Neither password appears in the log, whole or digit by digit.
inline void expect_no_secrets(const std::string& log, const std::string& sip_password,
                              const std::string& service_password) {
    EXPECT_EQ(log.find(sip_password), std::string::npos) << "SIP password in the log";
    EXPECT_EQ(log.find(service_password), std::string::npos) << "service password in the log";
    EXPECT_EQ(outgoing_digits(log).find(service_password), std::string::npos)
        << "service password sent digit by digit into the log";
}

// The answer to the un-REGISTER at the session's end is never reported: the
// line logged right before "unregistered successfully" is no registration
// result (a race once logged the un-REGISTER's 200 there as a registration).
inline void expect_unregistration_unreported(const std::string& log) {
    size_t at = log.find("unregistered successfully");
    if (at == std::string::npos) return;  // no line was added
    size_t line = log.rfind('\n', at);
    if (line == std::string::npos || line == 0) return;
    size_t before = log.rfind('\n', line - 1);
    before = before == std::string::npos ? 0 : before + 1;
    std::string prev = log.substr(before, line - before);
    EXPECT_EQ(prev.find("register {"), std::string::npos)
        << "the un-REGISTER's answer reported:\n" << log;
}
