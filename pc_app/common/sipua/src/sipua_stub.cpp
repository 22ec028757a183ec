// Placeholder bodies: instant messages are not sent yet; video never.
#include "sipua/sipua.h"

sipua_status_t sipua_im_send(sipua_acc_id, const sipua_str_t*, const sipua_str_t*,
                             const sipua_str_t*, const sipua_msg_data*, void*) { return SIPUA_ENOTSUP; }

sipua_status_t sipua_vid_win_set_show(sipua_vid_win_id, sipua_bool_t) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_get_info(sipua_vid_win_id, sipua_vid_win_info*) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_set_size(sipua_vid_win_id, const sipua_rect_size*) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_set_pos(sipua_vid_win_id, const sipua_coord*) { return SIPUA_ENOVIDEO; }
