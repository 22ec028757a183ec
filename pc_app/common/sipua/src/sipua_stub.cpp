// Placeholder bodies: every facility not built yet reports SIPUA_ENOTSUP.
#include "sipua/sipua.h"

sipua_status_t sipua_im_send(sipua_acc_id, const sipua_str_t*, const sipua_str_t*,
                             const sipua_str_t*, const sipua_msg_data*, void*) { return SIPUA_ENOTSUP; }

sipua_status_t sipua_conf_add_port(sipua_pool_t*, sipua_port*, sipua_conf_port_id*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_conf_remove_port(sipua_conf_port_id) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_wav_player_port_create(sipua_pool_t*, const char*, unsigned, unsigned,
                                            ptrdiff_t, sipua_port**) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_tonegen_create2(sipua_pool_t*, const sipua_str_t*, unsigned, unsigned,
                                     unsigned, unsigned, unsigned, sipua_port**) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_tonegen_play(sipua_port*, unsigned, const sipua_tone_desc[], unsigned) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_tonegen_rewind(sipua_port*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_port_get_info(const sipua_port*, sipua_port_info*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_port_destroy(sipua_port*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_snd_port_create_player(sipua_pool_t*, int, unsigned, unsigned, unsigned,
                                            unsigned, unsigned, sipua_snd_port**) { return SIPUA_ENOTSUP; }
sipua_port* sipua_snd_port_get_port(sipua_snd_port*) { return nullptr; }
sipua_status_t sipua_snd_port_connect(sipua_snd_port*, sipua_port*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_snd_port_disconnect(sipua_snd_port*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_snd_port_destroy(sipua_snd_port*) { return SIPUA_ENOTSUP; }

sipua_status_t sipua_vid_win_set_show(sipua_vid_win_id, sipua_bool_t) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_get_info(sipua_vid_win_id, sipua_vid_win_info*) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_set_size(sipua_vid_win_id, const sipua_rect_size*) { return SIPUA_ENOVIDEO; }
sipua_status_t sipua_vid_win_set_pos(sipua_vid_win_id, const sipua_coord*) { return SIPUA_ENOVIDEO; }
