#include <gtest/gtest.h>

#include <vector>

#include "sim_unit_options.h"
#include "support/temp_dir.h"

namespace {

struct OptionsTest : ::testing::Test {
    TempCwd cwd;
    OptionsTest() {
        write_file("service", "4321\r\nignored\n");
        write_file("sip", "s3cret\n");
    }
    std::string parse(std::vector<const char*> extra, sim_unit_options* o) {
        std::vector<const char*> argv = {"vesk_sim_unit", "--model", "crc32",
                                         "--service-password-file", "service"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return sim_unit_options_parse(static_cast<int>(argv.size()), argv.data(), o);
    }
};

TEST_F(OptionsTest, ReadsEveryOption) {
    sim_unit_options o;
    ASSERT_EQ(parse({"--server", "127.0.0.1:5070", "--user", "unit", "--sip-password-file", "sip",
                     "--port", "5080", "--ring-ms", "50", "--pace-ms", "30", "--slow-reply", "3",
                     "--refuse-batch", "2", "--silent", "4:5", "--invalid-reply", "6",
                     "--hangup-at", "7", "--ignore-a", "--refuse-password", "--wrong-checksum",
                     "--kept-file", "kept", "--timeout", "9", "--hangup-after-end",
                     "--hangup-after-b", "--hangup-on-a"},
                    &o),
              "");
    EXPECT_EQ(o.unit.model, SIM_UNIT_MODEL_CRC32);
    EXPECT_EQ(o.unit.service_password, "4321");
    EXPECT_EQ(o.sip_password, "s3cret");
    EXPECT_EQ(o.server, "127.0.0.1:5070");
    EXPECT_EQ(o.port, 5080u);
    EXPECT_EQ(o.ring_ms, 50u);
    EXPECT_EQ(o.unit.pace_ms, 30u);
    const sim_unit_faults& f = o.unit.faults;
    EXPECT_EQ(f.slow_reply, 3);
    EXPECT_EQ(f.refuse_batch, 2);
    EXPECT_EQ(f.silent_message, 4);
    EXPECT_EQ(f.silent_count, 5);
    EXPECT_EQ(f.invalid_reply, 6);
    EXPECT_EQ(f.hangup_at, 7);
    EXPECT_TRUE(f.ignore_wakeup && f.refuse_password && f.wrong_checksum);
    EXPECT_TRUE(o.hangup_after_end && o.hangup_after_b && o.hangup_on_a);
    EXPECT_EQ(o.timeout_s, 9u);
}

TEST_F(OptionsTest, RefusesBadCommandLines) {
    const std::vector<std::vector<const char*>> bad = {
        {"--model", "md5"},
        {"--silent", "3"},
        {"--silent", "0:2"},
        {"--silent", "3:x"},
        {"--refuse-batch", "0"},
        {"--port", "70000"},
        {"--pace-ms", "-5"},
        {"--pace-ms"},
        {"--server", "127.0.0.1"},
        {"--decline", "--no-answer"},
        {"--call", "sip:tool@127.0.0.1", "--decline"},
        {"--from-user", "other"},
        {"--service-password-file", "missing"},
        {"--frobnicate", "1"},
        {"stray"},
    };
    for (const auto& extra : bad) {
        sim_unit_options o;
        EXPECT_NE(parse(extra, &o), "") << extra[0];
    }
    sim_unit_options o;
    const char* no_model[] = {"vesk_sim_unit", "--service-password-file", "service"};
    EXPECT_NE(sim_unit_options_parse(3, no_model, &o), "");
}

}  // namespace
