// Placeholder bodies: every facility not built yet reports SIPUA_ENOTSUP.
#include "sipua/sipua.h"

sipua_status_t sipua_create() { return SIPUA_ENOTSUP; }
sipua_status_t sipua_init(const sipua_config*, const sipua_logging_config*,
                          const sipua_media_config*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_start() { return SIPUA_ENOTSUP; }
sipua_status_t sipua_destroy() { return SIPUA_ENOTSUP; }
void sipua_log_set_level(int) {}
sipua_status_t sipua_transport_create(sipua_transport_type_e, const sipua_transport_config*,
                                      sipua_transport_id*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_transport_close(sipua_transport_id, sipua_bool_t) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_acc_add(const sipua_acc_config*, sipua_bool_t, sipua_acc_id*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_acc_add_local(sipua_transport_id, sipua_bool_t, sipua_acc_id*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_acc_get_config(sipua_acc_id, sipua_pool_t*, sipua_acc_config*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_acc_modify(sipua_acc_id, const sipua_acc_config*) { return SIPUA_ENOTSUP; }
unsigned sipua_acc_get_count() { return 0; }
sipua_bool_t sipua_acc_is_valid(sipua_acc_id) { return SIPUA_FALSE; }
sipua_acc_id sipua_acc_get_default() { return SIPUA_INVALID_ID; }
sipua_status_t sipua_acc_set_default(sipua_acc_id) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_acc_set_registration(sipua_acc_id, sipua_bool_t) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_acc_del(sipua_acc_id) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_call_make_call(sipua_acc_id, const sipua_str_t*, const sipua_call_setting*,
                                    void*, const sipua_msg_data*, sipua_call_id*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_call_answer(sipua_call_id, unsigned, const sipua_str_t*,
                                 const sipua_msg_data*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_call_answer2(sipua_call_id, const sipua_call_setting*, unsigned,
                                  const sipua_str_t*, const sipua_msg_data*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_call_hangup(sipua_call_id, unsigned, const sipua_str_t*,
                                 const sipua_msg_data*) { return SIPUA_ENOTSUP; }
void sipua_call_hangup_all() {}
sipua_status_t sipua_call_get_info(sipua_call_id, sipua_call_info*) { return SIPUA_ENOTSUP; }
sipua_bool_t sipua_call_is_active(sipua_call_id) { return SIPUA_FALSE; }
sipua_bool_t sipua_call_has_media(sipua_call_id) { return SIPUA_FALSE; }
unsigned sipua_call_get_count() { return 0; }
unsigned sipua_call_get_max_count() { return 0; }
void* sipua_call_get_user_data(sipua_call_id) { return nullptr; }
sipua_status_t sipua_call_set_user_data(sipua_call_id, void*) { return SIPUA_ENOTSUP; }
sipua_conf_port_id sipua_call_get_conf_port(sipua_call_id) { return SIPUA_INVALID_ID; }
sipua_status_t sipua_call_dial_dtmf(sipua_call_id, const sipua_str_t*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_schedule_timer(sipua_timer_entry*, const sipua_time_val*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_schedule_timer_dbg(sipua_timer_entry*, const sipua_time_val*, const char*,
                                        int) { return SIPUA_ENOTSUP; }
void sipua_cancel_timer(sipua_timer_entry*) {}
sipua_status_t sipua_verify_url(const char*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_verify_sip_url(const char*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_im_send(sipua_acc_id, const sipua_str_t*, const sipua_str_t*,
                             const sipua_str_t*, const sipua_msg_data*, void*) { return SIPUA_ENOTSUP; }

sipua_pool_t* sipua_pool_create(const char*, size_t, size_t) { return nullptr; }
void sipua_pool_release(sipua_pool_t*) {}
sipua_status_t sipua_conf_connect(sipua_conf_port_id, sipua_conf_port_id) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_conf_disconnect(sipua_conf_port_id, sipua_conf_port_id) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_conf_adjust_tx_level(sipua_conf_port_id, float) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_conf_adjust_rx_level(sipua_conf_port_id, float) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_conf_add_port(sipua_pool_t*, sipua_port*, sipua_conf_port_id*) { return SIPUA_ENOTSUP; }
sipua_status_t sipua_conf_remove_port(sipua_conf_port_id) { return SIPUA_ENOTSUP; }
unsigned sipua_conf_get_active_ports() { return 0; }
sipua_status_t sipua_set_null_snd_dev() { return SIPUA_ENOTSUP; }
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
