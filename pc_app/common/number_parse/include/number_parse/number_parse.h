// Decimal number conversion with the rules of strtol/strtoul in base 10,
// always in 32 bits whatever the width of the platform's long.
//
// Leading white space (blank, \t, \n, \v, \f, \r) is skipped, one '+' or '-'
// may follow, then decimal digits up to the first other character. *end (when
// given) receives the character after the last digit, or text itself when no
// digit was read. A text is "used up" when *end points at its NUL.
#pragma once
#include <cstdint>

// strtoul rules: above 4294967295 gives 4294967295; otherwise a '-' negates
// the value modulo 2^32.
uint32_t number_parse_u32(const char* text, const char** end);

// strtol rules: values beyond the signed 32-bit range become its nearest end.
int32_t number_parse_i32(const char* text, const char** end);

// 1 when the whole text is one number by the strtol rules (an empty text
// counts, as 0), with the value in *value; 0 otherwise.
int number_parse_i32_whole(const char* text, int32_t* value);
