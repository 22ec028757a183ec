// Parsing of the simulated unit's command line. Secrets come from files so
// that they never appear in the process list.
#include "sim_unit_options.h"

#include <charconv>
#include <fstream>

const char* const sim_unit_usage =
    "usage: vesk_sim_unit --model sha256|crc32 --service-password-file FILE [options]\n"
    "account:\n"
    "  --server HOST[:PORT]        register with this SIP server (UDP)\n"
    "  --user NAME                 account user and digest user name\n"
    "  --sip-password-file FILE    first line: the account's SIP password\n"
    "  --address IP                local address (default 127.0.0.1)\n"
    "  --port N                    local SIP port (default 0: any free port)\n"
    "  --from-user NAME            call from this user part instead of --user\n"
    "  --sdp-rtp-addr IP:PORT      name this RTP address in the SDP (a relay's)\n"
    "  --rtp-peer-addr IP:PORT     send RTP to and take it only from here (the relay)\n"
    "call:\n"
    "  --call URI                  call the tool at URI instead of waiting for its call\n"
    "  --ring-ms N                 ring this long before answering (default 300)\n"
    "  --decline                   answer the call with 603\n"
    "  --no-answer                 ring forever\n"
    "  --hangup-after-end          hang up once 0601 is answered (default: wait for BYE)\n"
    "  --hangup-after-b            hang up 100 ms after sending the 'B' that answers 'A'\n"
    "  --hangup-on-a               hang up on the wake-up 'A' instead of answering it\n"
    "  --calls N                   take N calls one after another (default 1); the kept\n"
    "                              file is written at the end of each\n"
    "protocol:\n"
    "  --pace-ms N                 pause between the digits of an answer (default 60)\n"
    "  --slow-reply K|all          answer message K (every message) with digits 900 ms apart\n"
    "  --refuse-password           answer 0690 with 010\n"
    "  --refuse-batch K            answer the K-th 08 message with 010\n"
    "  --wrong-checksum            answer 09 with a wrong checksum\n"
    "  --silent K:N                leave the first N transmissions of message K unanswered\n"
    "  --invalid-reply K           first answer to message K has a wrong check digit\n"
    "  --hangup-at K               hang up on message K instead of answering it\n"
    "  --ignore-a                  never answer 'A' with 'B'\n"
    "output:\n"
    "  --kept-file FILE            at call end, after 0692: the kept number;value lines\n"
    "  --log-file FILE             log here instead of standard error\n"
    "  --ready-file FILE           also write the ready line here\n"
    "  --timeout S                 give up after S seconds (default 300)\n"
    "messages count from 1 in the order the tool sends them; a retransmission keeps its number.\n";

namespace {

bool to_uint(const std::string& text, uint32_t max, uint32_t* out) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v > max)
        return false;
    *out = v;
    return true;
}

bool first_line_of(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string line;
    std::getline(f, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *out = line;
    return true;
}

}  // namespace

std::string sim_unit_options_parse(int argc, const char* const* argv, sim_unit_options* o) {
    sim_unit_faults& f = o->unit.faults;
    bool password_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        auto flag = [&](const char* name, bool* target) {
            if (opt != name) return false;
            *target = true;
            return true;
        };
        if (flag("--decline", &o->decline) || flag("--no-answer", &o->no_answer) ||
            flag("--hangup-after-end", &o->hangup_after_end) ||
            flag("--hangup-after-b", &o->hangup_after_b) ||
            flag("--hangup-on-a", &o->hangup_on_a) ||
            flag("--refuse-password", &f.refuse_password) ||
            flag("--wrong-checksum", &f.wrong_checksum) || flag("--ignore-a", &f.ignore_wakeup))
            continue;
        if (opt.rfind("--", 0) != 0) return "unexpected argument '" + opt + "'";
        if (i + 1 >= argc) return "option " + opt + " needs a value";
        std::string val = argv[++i];
        uint32_t n = 0;
        auto number = [&](uint32_t min, uint32_t max, uint32_t* target) {
            if (!to_uint(val, max, &n) || n < min)
                return "option " + opt + ": '" + val + "' is not a number from " +
                       std::to_string(min) + " to " + std::to_string(max);
            *target = n;
            return std::string();
        };
        auto message_no = [&](int* target) {
            uint32_t k = 0;
            std::string err = number(1, 1000000, &k);
            *target = static_cast<int>(k);
            return err;
        };
        std::string err;
        if (opt == "--server") o->server = val;
        else if (opt == "--user") o->user = val;
        else if (opt == "--from-user") o->from_user = val;
        else if (opt == "--address") o->address = val;
        else if (opt == "--sdp-rtp-addr") o->sdp_rtp_addr = val;
        else if (opt == "--rtp-peer-addr") o->rtp_peer_addr = val;
        else if (opt == "--port") { uint32_t p = 0; err = number(0, 65535, &p); o->port = p; }
        else if (opt == "--call") o->call_uri = val;
        else if (opt == "--calls") err = number(1, 1000000, &o->calls);
        else if (opt == "--ring-ms") err = number(0, 600000, &o->ring_ms);
        else if (opt == "--pace-ms") err = number(1, 60000, &o->unit.pace_ms);
        else if (opt == "--refuse-batch") err = message_no(&f.refuse_batch);
        else if (opt == "--invalid-reply") err = message_no(&f.invalid_reply);
        else if (opt == "--hangup-at") err = message_no(&f.hangup_at);
        else if (opt == "--kept-file") o->kept_file = val;
        else if (opt == "--log-file") o->log_file = val;
        else if (opt == "--ready-file") o->ready_file = val;
        else if (opt == "--timeout") err = number(1, 86400, &o->timeout_s);
        else if (opt == "--slow-reply") {
            if (val == "all") f.slow_reply = -1;
            else err = message_no(&f.slow_reply);
        } else if (opt == "--silent") {
            size_t colon = val.find(':');
            uint32_t k = 0, count = 0;
            if (colon == std::string::npos || !to_uint(val.substr(0, colon), 1000000, &k) ||
                k < 1 || !to_uint(val.substr(colon + 1), 1000000, &count) || count < 1)
                return "option --silent: '" + val + "' is not K:N with K and N from 1";
            f.silent_message = static_cast<int>(k);
            f.silent_count = static_cast<int>(count);
        } else if (opt == "--model") {
            if (val == "sha256") o->unit.model = SIM_UNIT_MODEL_SHA256;
            else if (val == "crc32") o->unit.model = SIM_UNIT_MODEL_CRC32;
            else return "option --model: '" + val + "' is neither sha256 nor crc32";
            o->model_given = true;
        } else if (opt == "--sip-password-file") {
            if (!first_line_of(val, &o->sip_password)) return "cannot read " + val;
        } else if (opt == "--service-password-file") {
            if (!first_line_of(val, &o->unit.service_password)) return "cannot read " + val;
            password_given = true;
        } else return "unknown option " + opt;
        if (!err.empty()) return err;
    }
    if (!o->model_given) return "--model is required";
    if (!password_given) return "--service-password-file is required";
    if (!o->server.empty() && o->user.empty()) return "--server needs --user";
    if (o->decline && o->no_answer) return "--decline and --no-answer exclude each other";
    if (!o->call_uri.empty() && (o->decline || o->no_answer))
        return "--decline and --no-answer apply only to the tool's call, not with --call";
    if (!o->from_user.empty() && o->call_uri.empty()) return "--from-user needs --call";
    return "";
}
