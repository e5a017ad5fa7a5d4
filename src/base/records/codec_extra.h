// The further reading rules for enumerations (a variant index in buffered
// content, an unknown-word fallback, a numeric tag) are part of the codec in
// record.h; see the notes above the enumeration codecs there. Headers that
// declare such enumerations include this one.
#pragma once

#include "base/records/record.h"
