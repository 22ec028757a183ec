// Accounts and their registration clients (account.cpp, registration.cpp).
#pragma once

#include "engine.h"

namespace sipua {

struct RegClient;

// A sipua_acc_config whose texts are owned by the record.
struct OwnedAccConfig {
    sipua_acc_config cfg{};
    std::string id, reg_uri, algorithm;
    std::array<std::string, SIPUA_MAX_CRED> realm, scheme, username, data;
    void assign(const sipua_acc_config& src);
};


// Accounts and registration (account.cpp, registration.cpp).
struct Account {
    int id = 0;
    bool local = false;
    OwnedAccConfig cfg;
    int transport_id = -1;  // -1: the first transport
    std::string contact_user;  // user part of our Contact
    // The registrar's addresses (ports 0), where requests outside a dialog
    // are taken from when the account says so (sip_gate.cpp).
    std::vector<sa> servers;
    mem_ptr<RegClient> reg;  // the registration client, let go of by reg_drop
    Account() = default;
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    ~Account();
};
// The account a request outside a dialog is for: the one whose Contact user
// is the Request-URI's user, else the default account, else the first one;
// SIPUA_INVALID_ID when there is none.
int acc_for_request(Engine* e, const sip_msg* msg);
// The same for a Request-URI user ("" for none).
int acc_for_user(Engine* e, const std::string& user);
// Digest credentials with a plain password; realm "*" answers any realm.
struct Cred {
    std::string realm, user, password;
};
std::vector<Cred> acc_creds(const Account* acc);
// libre's digest handler over creds: the first that fits realm (strings by
// str_dup); EAUTH when none does.
int cred_auth(const std::vector<Cred>& creds, char** username, char** password,
              const char* realm);
sipua_status_t reg_start(Engine* e, Account* acc);
sipua_status_t reg_send(Engine* e, Account* acc, bool renew);
// Lets go of a client: no more reports, its request ends unanswered.
void reg_drop(mem_ptr<RegClient>& rc);
// The account's settings changed (same registrar): new credentials or
// expiry register again at once when a registration runs.
sipua_status_t reg_update(Engine* e, Account* acc);
void reg_orphan(Engine* e, Account* acc);  // account deleted: un-REGISTER quietly
void reg_destroy_all(Engine* e);            // un-REGISTER every account quietly
bool reg_pending(Engine* e);
void reg_release_all(Engine* e);
// How long sipua_destroy waits for the un-REGISTERs: the longest
// unreg_timeout of the accounts that registered (4000 ms without one).
unsigned reg_wait_ms(Engine* e);
std::string acc_local_uri(Engine* e, const Account* acc);
std::string acc_contact_uri(Engine* e, const Account* acc);

}  // namespace sipua
