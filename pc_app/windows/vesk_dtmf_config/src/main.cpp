// One whole run of the tool: command line, log, configuration file, phone
// layer, registration, reaching the unit, programming-mode entry, the
// transfer, and the tear-down of exactly what was set up.
#include <cstdio>
#include <cstring>
#include <string>

#include "dtmf_protocol/checksum.h"
#include "dtmf_protocol/dtmf_session.h"
#include "log/log.h"
#include "phone/vx_phone_pjsip.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event.h"
#include "platform/stop_signal.h"
#include "sipua/sipua.h"
#include "vesk_dtmf_config/app.h"
#include "vesk_dtmf_config/cmdline.h"
#include "vesk_dtmf_config/config_file.h"

namespace {

const char* const kUserAgent = "Vesk Config Tool (v2.8.5.33.25)";
constexpr uint32_t kRegisterWaitMs = 30000;
constexpr uint32_t kRemotePartyWaitMs = 30000;
constexpr int kUriMax = 99;

// What the end of the run undoes.
struct teardown_set {
    bool hangup = false;
    bool line = false;
    bool phone = false;
    bool event = false;
};

struct run_state {
    cmdline_options opts{};
    // The two passwords, copied out of the command line before it is hidden.
    std::string sip_password;
    std::string service_password;
    config_param params[CONFIG_MAX_PARAMS]{};
    int32_t param_count = 0;
    int32_t model = CONFIG_MODEL_ORVEX;
    vx_phone_config phone_cfg{};
    int32_t line_id = -1;
    int32_t call_id = -1;
    char uri[kUriMax + 1]{};
    teardown_set undo;
};

void print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void fail(const char* console, const char* logged) {
    print(console);
    log_err(LOG_MODULE_OVCONFIG, "%s", logged);
}

// A step's failure: "failed!" on the console and in the log.
void failed() { fail("failed!\n", "failed!"); }

// server: the -s host; the engine takes requests outside a call from it alone.
void fill_phone_config(vx_phone_config* c, const char* server) {
    *c = vx_phone_config{};
    c->sip_server = server;
    c->local_port = 0;
    c->max_calls = 1;
    c->media_extras = 0;
    std::snprintf(c->user_agent, sizeof c->user_agent, "%s", kUserAgent);
    c->mic_muted = 1;
    c->null_snd_dev = 1;
    c->pjsua_log_file_on = 0;
    c->pjsua_log_file = nullptr;
    c->transport = 0;
    c->use_srtp = 0;
    c->video_on = 0;
    c->cb_incoming_call = app_on_incoming_call;
    c->cb_call_confirmed = app_on_call_confirmed;
    c->cb_dtmf_digit = app_on_dtmf_digit;
    c->cb_call_ended = app_on_call_ended;
    c->cb_reg_state = app_on_reg_state;
    c->cb_call_not_accepted = app_on_call_not_accepted;
    c->cb_pager = nullptr;
    c->cb_video_window = nullptr;
}

// Waits until the event is set and ready() holds (SIGNALED), until timeout_ms
// have passed (TIMEOUT) or until a stop signal comes (STOPPED). A setting for
// another reason is absorbed and the wait goes on.
template <typename Ready>
platform_wait_result wait_for(uint32_t timeout_ms, Ready ready) {
    uint32_t start = platform_monotonic_ms();
    for (;;) {
        uint32_t spent = platform_elapsed_ms(start, platform_monotonic_ms());
        if (spent >= timeout_ms) return PLATFORM_WAIT_TIMEOUT;
        platform_wait_result w = platform_event_wait(app_event, timeout_ms - spent);
        if (w != PLATFORM_WAIT_SIGNALED) return w;
        if (ready()) return PLATFORM_WAIT_SIGNALED;
    }
}

// The URI of the unit, at most 99 characters.
void build_uri(run_state* r) {
    const char* number = r->opts.phone_number;
    if (std::strncmp(number, "sip:", 4) == 0)
        std::snprintf(r->uri, sizeof r->uri, "%s", number);
    else
        std::snprintf(r->uri, sizeof r->uri, "sip:%s@%s", number, r->opts.sip_server);
}

// Places the call and waits for the unit to take it. 0 or an exit code.
int call_unit(run_state* r) {
    std::printf("Calling '%s'... ", r->uri);
    std::fflush(stdout);
    log_info(LOG_MODULE_OVCONFIG, "Calling '%s'", r->uri);
    app_phase.store(APP_PHASE_CALLING);

    if (sipua_verify_url(r->uri) != 0) {
        log_err(LOG_MODULE_PJSIP_PHONE, "uri {p_uri : %s} is not valid sip uri", r->uri);
        failed();
        return 5;
    }
    sipua_str_t dst = sipua_str(r->uri);
    sipua_call_id call_id = -1;
    if (sipua_call_make_call(r->line_id, &dst, nullptr, nullptr, nullptr, &call_id) != 0) {
        failed();
        return 5;
    }
    // The phone layer took the call's slot when the engine reported it
    // placed, before its answer could come: nothing to record here.
    r->call_id = call_id;
    r->undo.hangup = true;
    print("ok.\n");
    log_info(LOG_MODULE_OVCONFIG, "Call connected");

    print("Waiting for remote party... ");
    log_info(LOG_MODULE_OVCONFIG, "Waiting for remote party");
    if (platform_event_wait(app_event, kRemotePartyWaitMs) != PLATFORM_WAIT_SIGNALED) {
        failed();
        return 5;
    }
    if (app_call_accepted.load() == 0) {
        fail("failed, call was declined.\n", "failed, call was declined.");
        return 5;
    }
    print("ok.\n");
    log_info(LOG_MODULE_OVCONFIG, "Call accepted");
    return 0;
}

// Reads every waiting key; true when one of them was ESC.
bool esc_pressed() {
    bool esc = false;
    while (platform_console_kbhit()) {
        if (platform_console_getch() == 27) esc = true;
    }
    return esc;
}

// Counts down while waiting for the unit's call. 0 or an exit code.
int wait_for_unit(run_state* r) {
    app_phase.store(APP_PHASE_WAITING);
    std::printf("Waiting %d secs for incoming call... (press ESC to cancel)\n", r->opts.call_waiting_timeout);
    // Only the unit's answered call ends a second early: any other setting
    // (another party's call that ended unanswered, for one) is absorbed.
    auto answered = [] { return app_incoming_call_id.load() != -1; };
    for (int k = r->opts.call_waiting_timeout; !answered() && k > 0; --k) {
        std::printf("\rTout: %d sec   ", k);
        std::fflush(stdout);
        platform_wait_result w = wait_for(1000, answered);
        if (w == PLATFORM_WAIT_SIGNALED || w == PLATFORM_WAIT_STOPPED) break;
        if (esc_pressed()) break;
    }
    platform_console_restore();
    print("\n");
    int32_t id = app_incoming_call_id.load();
    if (id != -1) {
        // An answered call is hung up at the end, even when a stop signal
        // came at the same moment and the run ends here.
        r->call_id = id;
        r->undo.hangup = true;
        if (app_call_accepted.load() == 1 && platform_stop_signal() == 0) {
            print("Incoming call is answered\n");
            return 0;
        }
    }
    print("Waiting time for incoming call has expired.\n");
    log_err(LOG_MODULE_OVCONFIG, "Waiting time for incoming call has expired.");
    return 10;
}

// Wakes the unit's programming mode with 'A'. 0 or an exit code.
int enter_programming_mode(run_state* r) {
    print("Initializing... ");
    if (platform_stop_sleep_ms(500)) {
        failed();
        return 7;
    }
    log_info(LOG_MODULE_OVCONFIG, "Entering programming mode");
    app_prog_ready.store(0);
    app_prog_call_ended.store(0);
    app_phase.store(APP_PHASE_PROG_ENTRY);

    // The call is over when the far end ended it during the entry, or before
    // it (its slot is freed then): no 'A' can reach the unit any more.
    auto call_over = [r] {
        return app_prog_call_ended.load() != 0 || vx_phone_calls[r->call_id].line_id.load() < 0;
    };
    bool ready = false;
    for (int attempt = 0; attempt < r->opts.init_attempts && !ready && !call_over(); ++attempt) {
        if (vx_phone_calls[r->call_id].confirmed.load() != 0) {
            char digit[2] = {'A', '\0'};
            sipua_str_t a = sipua_str(digit);
            sipua_status_t st = sipua_call_dial_dtmf(r->call_id, &a);
            if (st == SIPUA_SUCCESS)
                log_info(LOG_MODULE_PJSIP_PHONE, "outgoing dtmf {digit : %c} on call {call_id : %d}", 'A',
                         r->call_id);
            else
                log_err(LOG_MODULE_PJSIP_PHONE,
                        "outgoing dtmf {digit : %c} on call {call_id : %d} cannot be sent, %s.", 'A',
                        r->call_id, vx_phone_dtmf_refusal(st));
        } else {
            log_err(LOG_MODULE_PJSIP_PHONE,
                    "outgoing dtmf {digit : %c} on call {call_id : %d} cannot be sent, call "
                    "is not confirmed.",
                    'A', r->call_id);
        }
        // Only the unit's 'B' or the end of the call ends the wait: a setting
        // left over from the call's confirmation does not.
        platform_wait_result w =
            wait_for(1000, [&call_over] { return app_prog_ready.load() != 0 || call_over(); });
        if (w == PLATFORM_WAIT_STOPPED) break;
        ready = app_prog_ready.load() != 0;
    }
    if (!ready) {
        failed();
        return 7;
    }
    log_info(LOG_MODULE_OVCONFIG, "Programming mode ready");
    print("ok.\n");
    platform_stop_sleep_ms(1000);  // after a stop the transfer ends at its first turn
    app_phase.store(APP_PHASE_TRANSFER);
    print("Data transfer... ");
    log_info(LOG_MODULE_OVCONFIG, "Starting M2M session");
    return 0;
}

int exit_code_of(int32_t result) {
    switch (result) {
    case DTMF_RESULT_SUCCESS: return 0;
    case DTMF_RESULT_CALL_INTERRUPTED: return 6;
    case DTMF_RESULT_AUTH_FAILED: return 8;
    case DTMF_RESULT_PARAMS_REJECTED: return 2;
    default: return 9;  // parse error, step failed, checksum failed
    }
}

// Runs the session until the link stops. Returns the exit code.
int transfer(run_state* r) {
    dtmf_session* s = &app_session;
    const checksum_ops* ops = r->model == CONFIG_MODEL_TALIX ? &checksum_ops_crc32 : &checksum_ops_sha256;
    if (dtmf_session_setup(s, r->opts.service_password, r->opts.reset, r->opts.preset, r->params,
                           r->param_count, ops, r->call_id) == 0 &&
        platform_stop_signal() == 0)
        dtmf_session_step(s, nullptr);

    int last_percent = -1;
    while (dtmf_session_poll(s)) {
        if (platform_stop_sleep_ms(10)) {
            // A stop signal: the link stops, so the next poll ends the session
            // as a failed step.
            dtmf_link_stop(&s->link);
            continue;
        }
        int percent = s->total_steps > 0 ? s->done_steps * 100 / s->total_steps : 0;
        if (percent != last_percent) {
            std::printf("\rData transfer... %d%%  ", percent);
            std::fflush(stdout);
            last_percent = percent;
        }
    }
    int32_t result = s->result.load();
    if (result == DTMF_RESULT_SUCCESS)
        print("\rData transfer complete.\n");
    else
        std::printf("\n%s\n", s->error_text);
    log_info(LOG_MODULE_OVCONFIG, "Transfer terminated, result = %d", result);
    return exit_code_of(result);
}

void teardown(run_state* r) {
    if (r->undo.hangup) {
        app_phase.store(APP_PHASE_HANGUP);
        log_info(LOG_MODULE_OVCONFIG, "Call hangup");
        log_info(LOG_MODULE_PJSIP_PHONE, "hanged up call {call_id %d}", r->call_id);
        sipua_call_hangup(r->call_id, 0, nullptr, nullptr);
    }
    if (r->undo.line) {
        sipua_acc_set_registration(r->line_id, SIPUA_FALSE);
        sipua_status_t st = sipua_acc_del(r->line_id);
        if (st != 0)
            log_err(LOG_MODULE_PJSIP_PHONE, "line {%d} unregister error %d", r->line_id, st);
        else
            log_info(LOG_MODULE_PJSIP_PHONE, "line {%d} unregistered successfully", r->line_id);
    }
    if (r->undo.phone) vx_phone_stop();
    if (r->undo.event) {
        platform_event_close(app_event);
        app_event = nullptr;
    }
}

// From the event to the end of the transfer; the tear-down and final lines
// follow in main.
int run_session(run_state* r) {
    app_event = platform_event_create();
    if (!app_event) {
        print("Failed to create sync object!\n");
        log_err(LOG_MODULE_OVCONFIG, "Failed to create sync object!");
        return 3;
    }
    r->undo.event = true;

    print("Registering to SIP server... ");
    log_info(LOG_MODULE_OVCONFIG, "Registering to SIP server");
    fill_phone_config(&r->phone_cfg, r->opts.sip_server);
    if (vx_phone_start(&r->phone_cfg) != 0) {
        failed();
        return 3;
    }
    r->undo.phone = true;

    sipua_conf_adjust_tx_level(0, 0.0f);
    sipua_conf_adjust_rx_level(0, 0.0f);

    const cmdline_options& o = r->opts;
    if (vx_phone_line_register(o.sip_server, o.sip_username, o.sip_authname, o.sip_password,
                               o.sip_reg_timeout, &r->line_id) != 0) {
        failed();
        return 4;
    }
    r->undo.line = true;

    if (platform_event_wait(app_event, kRegisterWaitMs) != PLATFORM_WAIT_SIGNALED) {
        failed();
        return 4;
    }
    int32_t status = app_reg_status.load();
    if (status != 200) {
        std::printf("failed (code = %d)\n", status);
        std::fflush(stdout);
        log_err(LOG_MODULE_OVCONFIG, "failed (code = %d)", status);
        return 4;
    }
    print("ok.\n");
    log_info(LOG_MODULE_OVCONFIG, "SIP server registration ok");

    build_uri(r);
    int rc = o.call_waiting_timeout > 0 ? wait_for_unit(r) : call_unit(r);
    if (rc != 0) return rc;
    rc = enter_programming_mode(r);
    if (rc != 0) return rc;
    return transfer(r);
}

}  // namespace

int main(int argc, char** argv) {
    static run_state r;  // large (the parameter array): kept off the stack
    if (!cmdline_parse(&r.opts, argc, argv)) {
        cmdline_print_usage(argv[0]);
        return 1;
    }
    r.sip_password = r.opts.sip_password;
    r.service_password = r.opts.service_password;
    r.opts.sip_password = r.sip_password.c_str();
    r.opts.service_password = r.service_password.c_str();
    cmdline_hide_secrets(argc, argv);
    // From here on SIGINT, SIGTERM and SIGHUP end the step under way as a
    // failure; the run then undoes what it set up, writes its final lines and
    // ends as stopped by the signal. Without the handler they end it at once.
    platform_stop_install();
    app_auto_answer.store(r.opts.call_waiting_timeout > 0 ? 1 : 0);
    app_unit_number.store(r.opts.phone_number);

    log_config settings{2, 100000, "logs\\"};
    log_init(&settings);
    log_info(LOG_MODULE_OVCONFIG,
             "==================   Vesk DTMF configuration tool v2.8.5.33.25  SESSION START   "
             "==================\n");

    if (r.opts.cfg_file) {
        r.param_count = config_file_load(r.opts.cfg_file, r.params, &r.model);
        if (r.param_count < 0) {
            platform_stop_exit();
            return 2;
        }
    }

    int code = run_session(&r);
    if (int sig = platform_stop_signal()) log_err(LOG_MODULE_OVCONFIG, "Stopped by signal %d", sig);
    teardown(&r);

    std::printf("\nParameters transfer %s.\n", code == 0 ? "succeeded" : "failed");
    log_info(LOG_MODULE_OVCONFIG, "Session terminated. Return value = %d\n", code);
    log_info(LOG_MODULE_OVCONFIG,
             "=====================   Vesk DTMF configuration tool   SESSION END   "
             "=====================\n\n");
    platform_stop_exit();
    return code;
}
