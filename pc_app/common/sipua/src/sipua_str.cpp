// Counted texts and status texts.
#include <cstdio>
#include <cstring>

#include "sipua/sipua.h"

sipua_str_t sipua_str(char* str) {
    sipua_str_t s;
    s.ptr = str;
    s.slen = str ? static_cast<ptrdiff_t>(std::strlen(str)) : 0;
    return s;
}

namespace {

const char* status_text(sipua_status_t status) {
    switch (status) {
    case SIPUA_SUCCESS: return "Success";
    case SIPUA_EUNKNOWN: return "Unknown error";
    case SIPUA_EINVAL: return "Invalid argument";
    case SIPUA_ENOTSUP: return "Not supported by this engine";
    case SIPUA_EINVALIDOP: return "Invalid operation";
    case SIPUA_ENOTFOUND: return "Not found";
    case SIPUA_ETOOMANY: return "Too many objects";
    case SIPUA_ENOMEM: return "Out of memory";
    case SIPUA_EEXISTS: return "Already exists";
    case SIPUA_ETIMEDOUT: return "Timed out";
    case SIPUA_EINVALIDURI: return "Invalid URI";
    case SIPUA_ETRANSPORT: return "Transport error";
    case SIPUA_EAUTH: return "Credentials rejected";
    case SIPUA_ENOCRED: return "No suitable credential";
    case SIPUA_EDTMFDIGIT: return "Invalid DTMF digit";
    case SIPUA_ENOAUDIO: return "Call has no active audio";
    case SIPUA_ENOTELEVENT: return "Peer does not support telephone-event";
    case SIPUA_EDTMFQUEUE: return "DTMF queue is full";
    case SIPUA_ESDP: return "SDP negotiation failed";
    case SIPUA_ESIPSTATE: return "Invalid call state for this request";
    case SIPUA_ENOTSTARTED: return "Engine not started";
    case SIPUA_EFILE: return "File cannot be opened";
    case SIPUA_ENOVIDEO: return "Video is not supported";
    case SIPUA_ENOSYS: return "System error";
    case SIPUA_EHELD: return "The far end holds the call";
    case SIPUA_ENOTVALIDWAVE: return "Not a valid WAV file (PCM 16-bit, 8/16/44.1/48 kHz, mono or stereo)";
    default: return nullptr;
    }
}

}  // namespace

sipua_str_t sipua_strerror(sipua_status_t status, char* buf, size_t bufsize) {
    sipua_str_t s{buf, 0};
    if (!buf || bufsize == 0) return s;
    const char* text = status_text(status);
    int n = text ? std::snprintf(buf, bufsize, "%s", text)
                 : std::snprintf(buf, bufsize, "Unknown error %d", status);
    if (n < 0) n = 0;
    s.slen = static_cast<ptrdiff_t>(static_cast<size_t>(n) < bufsize ? n : bufsize - 1);
    return s;
}
