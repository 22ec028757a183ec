// The engine against sipp as the scripted peer: the fixture and the reading
// of sipp's message log that the sipp tests share.
#pragma once

#include <algorithm>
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

// The value of a header of a message ("" when it has none).
inline std::string header(const std::string& msg, const std::string& name) {
    size_t at = msg.find("\n" + name + ":");
    if (at == std::string::npos) return std::string();
    at += name.size() + 2;
    size_t end = msg.find_first_of("\r\n", at);
    std::string v = msg.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return v.substr(std::min(v.find_first_not_of(' '), v.size()));
}

// The REGISTER requests sipp received, in order.
inline std::vector<std::string> registers(const SippRunner& registrar) {
    return messages_with(registrar.messages(), {"message received", "\nREGISTER sip:"});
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
    // An account registering at the registrar with a password; expiry 300 s,
    // refreshed 5 s before, failures retried after retry_interval seconds.
    int add_registering_account(const SippRunner& registrar, unsigned retry_interval = 0) {
        id_ = "sip:tool@" + registrar.address();
        reg_ = "sip:" + registrar.address();
        sipua_acc_config c = digest_account(id_, reg_, user_, password_);
        c.reg_timeout = 300;
        c.reg_delay_before_refresh = 5;
        c.reg_retry_interval = retry_interval;
        int acc = -1;
        EXPECT_EQ(sipua_acc_add(&c, SIPUA_TRUE, &acc), 0);
        return acc;
    }
    std::vector<EngineEvent> regs(int acc) { return rec.of("reg", acc); }
    int last_code(int call) {
        int code = 0;
        for (auto& e : rec.all())
            if (e.kind == "state" && e.id == call) code = e.b;
        return code;
    }

    const std::string user_ = "tool", password_ = "toolpass";
    std::string id_, reg_;
};
