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
