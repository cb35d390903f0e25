// Picture formatting of numbers for the console and the activity log.
//
// A mask is a text in which the first run of the characters "#@*$-+,." is the field that
// receives the number; everything else is copied unchanged. Within the field "#", "@", "*"
// and "$" are digit slots, "*" and "@" choose the fill left of the number ("*" or "0"; the
// last one in the field wins), "$" floats a currency sign left of the number (not with the
// "@" fill), "+" and "-" show the sign where they stand, and the last "," or "." is the
// decimal point while the other separators group digits. A number that does not fit turns
// every digit slot into "*". The result always has the mask's length.
#ifndef TALY_UTIL_PICTURE_H_
#define TALY_UTIL_PICTURE_H_

#include <cstdint>

#include "util/short_string.h"

namespace taly {

// Formats value into the field of mask, rounding half away from zero at the last decimal
// place (at most 11 decimals are shown). Infinities and NaN do not fit any field.
ShortString PictureReal(const ShortString& mask, double value);

// Formats a whole number: a "." is appended to the mask for the formatting and removed
// from the result, so a field that ends the mask shows no decimals and every "," groups.
// Nothing is appended to a mask of 255 characters. The digits are exact for every value.
ShortString PictureLong(const ShortString& mask, std::int64_t value);

// A byte count for a message: PictureLong of the mask when the value fits its field, and
// otherwise (where the picture would show stars) the whole value with a comma between each
// group of three digits, "78,123,456,789", as long as it needs to be.
ShortString PictureFigure(const ShortString& mask, std::int64_t value);

}  // namespace taly

#endif  // TALY_UTIL_PICTURE_H_
