#include <gtest/gtest.h>

#include "vesk_dtmf_config/app.h"

TEST(AppUnitMatch, Table) {
    struct Case {
        const char* unit;
        const char* caller;
        int match;
    };
    const Case cases[] = {
        {"00420601234567", "00420601234567", 1},   // equal texts
        {"+420601234567", "00420601234567", 1},    // "+" and "00" are one prefix
        {"00420601234567", "+420601234567", 1},
        {"00420601234567", "420601234567", 0},     // no prefix: may be national
        {"420601234567", "+420601234567", 0},
        {"00420601234567", "00420601234568", 0},
        {"sip:unit@example.com", "unit", 1},       // user part of a SIP address
        {"sip:unit@example.com", "Unit", 0},       // user parts exactly
        {"sip:unit@example.com", "unit2", 0},
        {"sip:unit:secret@example.com", "unit", 1},  // a password is not the user part
        {"sip:unit:secret@example.com", "unit:secret", 0},
        {"sip:+420601@host", "00420601", 1},
        {"sip:192.168.1.20:5060", "192.168.1.20", 1},  // host when no user part
        {"sip:Unit.Example.com", "unit.example.com", 1},
        {"sip:unit@example.com", "", 0},
        {"unit", "unit", 1},
        {"unit", "", 0},
        {"", "", 1},
        {"+", "00", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app_unit_number_matches(c.unit, c.caller), c.match)
            << "'" << c.unit << "' vs '" << c.caller << "'";
    }
    EXPECT_EQ(app_unit_number_matches(nullptr, "1"), 0);
    EXPECT_EQ(app_unit_number_matches("1", nullptr), 0);
}
