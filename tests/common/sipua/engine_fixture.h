// A running engine with every callback recorded, for the engine's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sipua/sipua.h"

// The engine's view of s, which must outlive every use of the view.
sipua_str_t S(const std::string& s);

// Settings of an account id registering at reg with Digest credentials
// user/password for any realm, and no retry after a failure; the four texts
// must outlive the engine call that takes the settings.
sipua_acc_config digest_account(const std::string& id, const std::string& reg,
                                const std::string& user, const std::string& password);

struct EngineEvent {
    EngineEvent() = default;
    EngineEvent(std::string k, int i = -1, int x = 0, int y = 0)
        : kind(std::move(k)), id(i), a(x), b(y) {}
    std::string kind;  // state, incoming, media, dtmf, reg, tsx, pager
    int id = -1;       // call or account id
    int a = 0;         // state / digit / status
    int b = 0;         // code
    std::string text;  // reason, raw message
    int expiry = -1;   // reg: the granted expiry reported
    std::thread::id thread;
};

class Recorder {
public:
    void add(EngineEvent ev);
    // Waits until pred holds over the events (at most ms milliseconds).
    bool wait(const std::function<bool(const std::vector<EngineEvent>&)>& pred, int ms = 5000);
    bool wait_count(const std::string& kind, int id, size_t n, int ms = 5000);
    std::vector<EngineEvent> all();
    std::vector<EngineEvent> of(const std::string& kind, int id);  // those of one call / account
    std::vector<int> states(int call_id);
    std::string digits(int call_id);
    int first_incoming();  // id of the first incoming call, -1 none
    void clear();
    // Optional hooks run inside the callbacks.
    std::function<void(int acc, int call)> on_incoming;
    std::function<void(int call, int state)> on_state;
    std::function<void(int call, int digit)> on_dtmf;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<EngineEvent> events_;
};

extern Recorder* g_rec;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Engine with a transport (UDP unless given) on 127.0.0.1 and the local
    // account; tls: the transport's TLS settings.
    void start_engine(unsigned max_calls = 4, sipua_transport_type_e type = SIPUA_TRANSPORT_UDP,
                      const sipua_tls_setting* tls = nullptr);
    std::string self_uri(const char* user = nullptr) const;
    // Calls the engine's own address; the callee answers 200 at once. The
    // caller's call id, or -1.
    int dial_self_answered();

    Recorder rec;
    sipua_srtp_use srtp = SIPUA_MEDIA_SRTP_DISABLED;  // use_srtp of the next start_engine
    std::string rtp_peer_addr;  // rtp_peer_addr of the next start_engine ("": none)
    std::string sip_server;     // sip_server of the next start_engine ("": none)
    void (*log_cb)(int, const char*, int) = nullptr;  // logging cb of the next start_engine
    int port = 0;
    int local_acc = -1;
    bool running = false;
};
