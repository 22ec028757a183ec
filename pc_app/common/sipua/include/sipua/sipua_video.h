// Video windows. Video is not supported: every function returns
// SIPUA_ENOVIDEO and no window ever exists.
#pragma once

#include "sipua/sipua_types.h"

struct sipua_rect_size {
    unsigned w;
    unsigned h;
};

struct sipua_coord {
    int x;
    int y;
};

struct sipua_vid_win_info {
    sipua_bool_t is_native;
    void* hwnd;  // native window handle
    int rdr_dev;
    sipua_bool_t show;
    sipua_coord pos;
    sipua_rect_size size;
};

sipua_status_t sipua_vid_win_set_show(sipua_vid_win_id wid, sipua_bool_t show);
sipua_status_t sipua_vid_win_get_info(sipua_vid_win_id wid, sipua_vid_win_info* wi);
sipua_status_t sipua_vid_win_set_size(sipua_vid_win_id wid, const sipua_rect_size* size);
sipua_status_t sipua_vid_win_set_pos(sipua_vid_win_id wid, const sipua_coord* pos);
