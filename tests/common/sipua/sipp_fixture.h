// The engine against sipp as the scripted peer: the fixture and the reading
// of sipp's message log that the sipp tests share.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/dtmf_protocol/checksum_hex.h"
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

inline std::string md5_hex(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    return hex(d, n);
}

// The value of a parameter of a digest header value, quotes removed; "" when
// absent.
inline std::string digest_param(const std::string& value, const std::string& name) {
    size_t at = 0;
    while ((at = value.find(name + "=", at)) != std::string::npos) {
        bool starts = at == 0 || value[at - 1] == ' ' || value[at - 1] == ',';
        at += name.size() + 1;
        if (!starts) continue;
        if (at < value.size() && value[at] == '"') {
            size_t end = value.find('"', at + 1);
            return value.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        }
        size_t end = value.find_first_of(", \r\n", at);
        return value.substr(at, end == std::string::npos ? end : end - at);
    }
    return std::string();
}

// Whether the message carries credentials in header (Authorization or
// Proxy-Authorization) for realm that answer nonce for method with user and
// password (RFC 2617 MD5, with or without qop).
inline ::testing::AssertionResult answers(const std::string& msg, const std::string& header,
                                          const std::string& method, const std::string& realm,
                                          const std::string& nonce, const std::string& user,
                                          const std::string& password) {
    const std::string name = "\r\n" + header + ": ";
    for (size_t at = msg.find(name); at != std::string::npos; at = msg.find(name, at + 1)) {
        size_t start = at + name.size();
        std::string v = msg.substr(start, msg.find("\r\n", start) - start);
        if (digest_param(v, "realm") != realm) continue;
        if (digest_param(v, "nonce") != nonce || digest_param(v, "username") != user)
            return ::testing::AssertionFailure() << "other nonce or user: " << v;
        std::string ha1 = md5_hex(user + ":" + realm + ":" + password);
        std::string ha2 = md5_hex(method + ":" + digest_param(v, "uri"));
        std::string qop = digest_param(v, "qop");
        std::string want =
            qop.empty() ? md5_hex(ha1 + ":" + nonce + ":" + ha2)
                        : md5_hex(ha1 + ":" + nonce + ":" + digest_param(v, "nc") + ":" +
                                  digest_param(v, "cnonce") + ":" + qop + ":" + ha2);
        if (digest_param(v, "response") != want)
            return ::testing::AssertionFailure() << "wrong response (want " << want << "): " << v;
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no credentials for realm " << realm << " in\n" << msg;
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
    // An account with the tool's credentials for any realm, registering
    // nowhere.
    int add_digest_account() {
        id_ = "sip:" + user_ + "@127.0.0.1";
        sipua_acc_config c = digest_account(id_, "", user_, password_);
        int acc = -1;
        EXPECT_EQ(sipua_acc_add(&c, SIPUA_FALSE, &acc), 0);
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
