// The engine against sipp as the scripted peer: the fixture and the reading
// of sipp's message log that the sipp tests share.
#pragma once

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "testbed/sipp_runner.h"

// The messages of a sipp message log that hold every one of the texts, in
// the order of the log.
inline std::vector<std::string> messages_with(const std::string& log,
                                              const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t next = log.find("\n----------", pos + 1);
        if (next == std::string::npos) next = log.size();
        std::string m = log.substr(pos, next - pos);
        bool all = true;
        for (auto& t : texts) all = all && m.find(t) != std::string::npos;
        if (all) out.push_back(m);
        pos = next;
    }
    return out;
}

// The first of them; "" when none does.
inline std::string message_with(const std::string& log, const std::vector<std::string>& texts) {
    std::vector<std::string> all = messages_with(log, texts);
    return all.empty() ? std::string() : all.front();
}

inline constexpr char kAllow[] = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE\r\n";

class SippTest : public EngineTest {
protected:
    // Calls sipp's service "svc" from the account (the local one when -1).
    int dial(const SippRunner& peer, int acc = -1) {
        std::string uri = "sip:svc@" + peer.address();
        sipua_str_t suri = S(uri);
        sipua_call_id id = -1;
        EXPECT_EQ(sipua_call_make_call(acc < 0 ? local_acc : acc, &suri, nullptr, nullptr,
                                       nullptr, &id),
                  0);
        return id;
    }
    bool reached(int call, int state, int ms = 5000) {
        return rec.wait(
            [&](const std::vector<EngineEvent>& v) {
                for (auto& e : v)
                    if (e.kind == "state" && e.id == call && e.a == state) return true;
                return false;
            },
            ms);
    }
    // An account registering at the registrar with a password.
    int add_registering_account(const SippRunner& registrar) {
        id_ = "sip:tool@" + registrar.address();
        reg_ = "sip:" + registrar.address();
        sipua_acc_config c = digest_account(id_, reg_, user_, password_);
        int acc = -1;
        EXPECT_EQ(sipua_acc_add(&c, SIPUA_TRUE, &acc), 0);
        return acc;
    }
    int last_code(int call) {
        int code = 0;
        for (auto& e : rec.all())
            if (e.kind == "state" && e.id == call) code = e.b;
        return code;
    }

    const std::string user_ = "tool", password_ = "toolpass";
    std::string id_, reg_;
};
