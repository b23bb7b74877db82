#pragma once

namespace ravelin {

// Messages of which the program carries its own copy for the three East Asian
// languages, taking precedence over the string table: the captions and the
// progress lines that every update shows.
inline constexpr int kEastAsianBuiltinIds[] = {2002, 2003, 2004, 2006, 2009, 2012, 2056, 2059,
                                               2061, 2063, 2067, 2068, 2069, 2085, 2086, 2090,
                                               2091, 2097, 2099, 2111, 2115, 2131, 2152, 2158};

// Messages with a built-in copy in Japanese only.
inline constexpr int kJapaneseOnlyBuiltinIds[] = {2156};

}  // namespace ravelin
